import pyarrow as pa
import pytest

# The marks were found with the CPU pool at 8 threads. A few known differences show only when
# work is cut into slices, so the matrix pins the pool's size: the same entries differ on a
# machine of any size (and under OMP_NUM_THREADS) until their family mends them.
MATRIX_POOL_THREADS = 8


@pytest.fixture(autouse=True, scope="session")
def matrix_pool():
    saved = pa.cpu_count()
    pa.set_cpu_count(MATRIX_POOL_THREADS)
    yield
    pa.set_cpu_count(saved)
