# The compiled half of vek; call the functions of vek instead.
from typing import List, Optional, Tuple

import numpy as np
import numpy.typing as npt

def detect(
    ratings: npt.NDArray[np.float64],
    malicious_location: Optional[npt.NDArray[np.float64]],
    params: List[float],
    verbose: bool,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
