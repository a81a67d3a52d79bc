import os
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# Anything numpy makes a 2-D real array of: an ndarray of an integer or
# floating dtype (C or Fortran order, any view), nested lists of numbers.
Matrix = npt.ArrayLike
Float64Array = npt.NDArray[np.float64]
Int64Array = npt.NDArray[np.int64]
Path = Union[str, bytes, os.PathLike]
Params = Union[Sequence[float], npt.NDArray[np.floating], npt.NDArray[np.integer]]
# What inject, calibrate, sweep and Detector.fit read: a Path, a
# RatingFile, a dense or scipy.sparse matrix, or long ratings ((user,
# item, rating[, timestamp]) tuples, a structured or object array, a
# pandas DataFrame).
Ratings = Any

# inject, calibrate and sweep also take their older keyword names
# (filler_size, targets, band, popular_count, jobs, ...), as aliases.

class VekWarning(UserWarning): ...

class InputFileError(ValueError):
    path: str
    line: int
    problem: str

def detect(
    ratings: Matrix,
    malicious_location: Optional[Matrix] = None,
    params: Optional[Params] = None,
    *,
    tau: Optional[float] = None,
    alpha: Optional[float] = None,
    eta: Optional[float] = None,
    num_iterations: Optional[float] = None,
    verbose: bool = True,
    fast: bool = False,
    threads: Optional[int] = None,
) -> Tuple[Float64Array, Float64Array, Float64Array]: ...

class RatingFile(NamedTuple):
    ratings: Float64Array
    user_ids: List[str]
    item_ids: List[str]

class Labels(NamedTuple):
    malicious_location: Float64Array
    attackers: Int64Array

class UserScores(NamedTuple):
    score: Float64Array
    flagged: Int64Array
    ranking: Int64Array
    rank: Int64Array

class ResidualScores(NamedTuple):
    score: Float64Array
    flagged: Int64Array
    ranking: Int64Array
    rank: Int64Array
    taste_rank: int

class Injection(NamedTuple):
    ratings: Float64Array
    user_ids: List[str]
    item_ids: List[str]
    malicious_location: Float64Array
    attackers: Int64Array
    attacker_ids: List[str]
    target_ids: List[str]
    lines: str

def read_ratings(path: Path, layout: str = "auto") -> RatingFile: ...
def read_labels(path: Path, ratings_path: Path, layout: str = "auto") -> Labels: ...
def synth(
    users: int, items: int, *, density: float = 0.07, rank: int = 4, seed: int = 1
) -> RatingFile: ...
def user_scores(S: Matrix, ratings: Matrix) -> UserScores: ...
def residual_scores(
    X: Matrix, S: Matrix, ratings: Matrix, *, taste_rank: int = 0
) -> ResidualScores: ...
def peer_scores(ratings: Matrix, detector: str = "rdma") -> UserScores: ...
def metrics(
    S: Matrix,
    malicious_location: Matrix,
    ratings: Matrix,
    *,
    attackers: Optional[Sequence[int]] = None,
    k: int = 0,
    console: str = "",
) -> Dict[str, object]: ...
def inject(
    data: Ratings,
    model: str = "random",
    *,
    intent: str = "push",
    attack_size: float = 0.05,
    filler: float = 0.05,
    target: Optional[Union[str, Sequence[str]]] = None,
    target_band: Tuple[int, Optional[int]] = (1, None),
    popular: int = 3,
    segment: Optional[Union[str, Sequence[str]]] = None,
    segment_size: int = 5,
    seed: int = 1,
    filler_pool: str = "uniform",
    profile_size: str = "fixed",
    filler_noise: float = 0.0,
    target_shift: float = 0.0,
    target_count: int = 1,
    layout: str = "auto",
    user_ids: Optional[Sequence[object]] = None,
    item_ids: Optional[Sequence[object]] = None,
) -> Injection: ...

class Calibration(NamedTuple):
    tau: float
    band: Tuple[float, float]
    band_found: bool
    score: str
    best_tau: float
    best_objective: float
    middle_tau: float
    probes: int
    iterations: int
    # Fields tau, jobs, precision_at_k, auc, objective, in_band.
    table: np.ndarray
    records: List[Dict[str, object]]
    rule: str
    json: str
    sample_users: int

CALIBRATION_TABLE_DTYPE: np.dtype

def calibrate(
    data: Ratings,
    *,
    models: Union[str, Sequence[str]] = ("random", "average", "bandwagon",
                                          "average-hidden"),
    intent: str = "push",
    probe_size: float = 0.02,
    filler: float = 0.05,
    seeds: int = 2,
    params: Optional[Params] = None,
    fast: bool = True,
    score: str = "auto",
    iterations: int = 0,
    sample_users: Optional[Union[int, str]] = None,
    n_jobs: Optional[int] = None,
    max_jobs: int = 0,
    seed: int = 1,
    target: Optional[Union[str, Sequence[str]]] = None,
    target_band: Tuple[int, Optional[int]] = (1, None),
    popular: int = 3,
    segment: Optional[Union[str, Sequence[str]]] = None,
    segment_size: int = 5,
    target_count: int = 1,
    filler_pool: str = "uniform",
    profile_size: str = "fixed",
    filler_noise: float = 0.0,
    target_shift: float = 0.0,
    layout: str = "auto",
    user_ids: Optional[Sequence[object]] = None,
    item_ids: Optional[Sequence[object]] = None,
    client: Optional[Any] = None,
    verbose: bool = False,
) -> Calibration: ...

SWEEP_COLUMNS: Tuple[str, ...]

def sweep(
    data: Ratings,
    *,
    models: Union[str, Sequence[str]],
    attack_sizes: Union[float, Sequence[float]],
    fillers: Union[float, Sequence[float]],
    intents: Union[str, Sequence[str]] = ("push",),
    seeds: int = 3,
    taus: Optional[Union[str, float, Sequence[float]]] = None,
    params: Optional[Params] = None,
    detectors: Union[str, Sequence[str]] = ("vek", "popularity"),
    target: Optional[Union[str, Sequence[str]]] = None,
    target_band: Tuple[int, Optional[int]] = (1, None),
    popular: int = 3,
    segment: Optional[Union[str, Sequence[str]]] = None,
    segment_size: int = 5,
    target_count: int = 1,
    filler_pool: str = "uniform",
    profile_size: str = "fixed",
    filler_noise: float = 0.0,
    target_shift: float = 0.0,
    k: Optional[int] = None,
    fast: bool = True,
    threads: int = 1,
    base_seed: int = 1,
    n_jobs: Optional[int] = None,
    shard: Optional[Union[str, Tuple[int, int]]] = None,
    out: Optional[Path] = None,
    layout: str = "auto",
    user_ids: Optional[Sequence[object]] = None,
    item_ids: Optional[Sequence[object]] = None,
    as_frame: bool = False,
    client: Optional[Any] = None,
    verbose: bool = False,
) -> Any: ...
def report(
    rows: Any,
    *,
    chart: Optional[Path] = None,
    chart_format: Optional[str] = None,
    metric: str = "precision@k",
    pool: bool = False,
    size: Optional[Tuple[float, float]] = None,
    format: Optional[str] = None,
    svg: Optional[Path] = None,
    tau: Optional[str] = None,
    filler: Optional[float] = None,
    attack_size: Optional[float] = None,
    as_frame: bool = False,
    markdown: bool = False,
    series: Optional[Union[str, Sequence[str]]] = None,
) -> Any: ...

class Detector:
    tau: Union[str, float]
    detector: str
    user_score: str
    fast: bool
    n_jobs: Optional[int]
    random_state: Any
    top: int
    contamination: Union[str, float]
    user_ids_: np.ndarray
    item_ids_: np.ndarray
    scores_: Float64Array
    flagged_: Int64Array
    ranking_: np.ndarray
    suspects_: np.ndarray
    tau_: Optional[float]
    score_: str
    calibration_: Optional[Calibration]
    X_: Optional[Float64Array]
    S_: Optional[Float64Array]
    decision_scores_: Float64Array
    labels_: Int64Array
    threshold_: float
    n_attackers_: int
    contamination_basis_: str
    suspect_items_: Optional[np.ndarray]
    n_features_in_: int
    def __init__(
        self,
        *,
        tau: Union[str, float] = "auto",
        detector: str = "vek",
        user_score: str = "auto",
        fast: bool = True,
        n_jobs: Optional[int] = None,
        random_state: Any = None,
        top: int = 10,
        contamination: Union[str, float] = "auto",
        params: Optional[Params] = None,
        threads: Optional[int] = None,
        layout: str = "auto",
        models: Union[str, Sequence[str]] = ("random", "average", "bandwagon",
                                              "average-hidden"),
        intent: str = "push",
        probe_size: float = 0.02,
        filler: float = 0.05,
        seeds: int = 2,
        calibration_iterations: int = 0,
        sample_users: Optional[Union[int, str]] = None,
        max_jobs: int = 0,
        target: Optional[Union[str, Sequence[str]]] = None,
        target_band: Tuple[int, Optional[int]] = (1, None),
        popular: int = 3,
        segment: Optional[Union[str, Sequence[str]]] = None,
        segment_size: int = 5,
        target_count: int = 1,
        filler_pool: str = "uniform",
        profile_size: str = "fixed",
        filler_noise: float = 0.0,
        target_shift: float = 0.0,
    ) -> None: ...
    def get_params(self, deep: bool = True) -> Dict[str, Any]: ...
    def set_params(self, **params: Any) -> "Detector": ...
    def fit(self, data: Ratings, y: Any = None, *, verbose: bool = False) -> "Detector": ...
    def fit_predict(self, X: Ratings, y: Any = None) -> Int64Array: ...
    def predict(self, X: Optional[Ratings] = None) -> Int64Array: ...
    def decision_function(self, X: Optional[Ratings] = None) -> Float64Array: ...
