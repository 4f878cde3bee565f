"""Kavri's stand-in model sidecar, started as the torch sidecar script."""
from apps.marlow_nest.stand_in import main

if __name__ == "__main__":
    main("torch")
