from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# Anything numpy makes a 2-D real array of: an ndarray of an integer or
# floating dtype (C or Fortran order, any view), nested lists of numbers.
Matrix = npt.ArrayLike
Float64Array = npt.NDArray[np.float64]

def detect(
    ratings: Matrix,
    malicious_location: Optional[Matrix] = None,
    params: Optional[Union[Sequence[float], npt.NDArray[np.floating], npt.NDArray[np.integer]]] = None,
    *,
    verbose: bool = True,
    fast: bool = False,
) -> Tuple[Float64Array, Float64Array, Float64Array]: ...
