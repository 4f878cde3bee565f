"""Kavri's stand-in model sidecar, started as the mlx sidecar script."""
import os
import sys

# The program's bootstrap puts the sidecar root first on the module path;
# run by hand, the root is found from this file.
_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
if _root not in sys.path:
    sys.path.append(_root)

from apps.marlow_nest.stand_in import main  # noqa: E402

if __name__ == "__main__":
    main("mlx")
