"""Kavri's stand-in model sidecar, started as the mlx sidecar script."""
from apps.marlow_nest.stand_in import main

if __name__ == "__main__":
    main("mlx")
