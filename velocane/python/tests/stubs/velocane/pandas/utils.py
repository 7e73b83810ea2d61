"""Stand-in for the Python layer's version flag, for the module's tests only."""
import pandas as pd

_pd_version_under2 = int(pd.__version__.split(".")[0]) < 2
