import os
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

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

class InputFileError(ValueError):
    path: str
    line: int
    problem: str

def detect(
    ratings: Matrix,
    malicious_location: Optional[Matrix] = None,
    params: Optional[Params] = None,
    *,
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
    data: Union[Path, RatingFile, Matrix],
    model: str = "random",
    *,
    intent: str = "push",
    attack_size: float = 0.05,
    filler_size: float = 0.05,
    targets: Optional[Union[str, Sequence[str]]] = None,
    band: Tuple[int, Optional[int]] = (1, None),
    popular_count: int = 3,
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

CALIBRATION_TABLE_DTYPE: np.dtype

def calibrate(
    data: Union[Path, RatingFile, Matrix],
    *,
    models: Union[str, Sequence[str]] = ("random", "average", "bandwagon",
                                          "average-hidden"),
    intent: str = "push",
    probe_size: float = 0.02,
    filler_size: float = 0.05,
    seeds: int = 2,
    params: Optional[Params] = None,
    fast: bool = False,
    score: str = "auto",
    iterations: int = 0,
    jobs: int = 0,
    max_jobs: int = 0,
    seed: int = 1,
    targets: Optional[Union[str, Sequence[str]]] = None,
    band: Tuple[int, Optional[int]] = (1, None),
    popular_count: int = 3,
    segment: Optional[Union[str, Sequence[str]]] = None,
    segment_size: int = 5,
    layout: str = "auto",
    user_ids: Optional[Sequence[object]] = None,
    item_ids: Optional[Sequence[object]] = None,
) -> Calibration: ...
