import pytest


@pytest.fixture(scope="session")
def vm():
    import _velmor_cpp

    return _velmor_cpp
