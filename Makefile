# Development entry points. Every target sets up what it needs first.
PY      := .venv/bin/python
JOBS    ?= 2
CMAKE   := .venv/bin/cmake
CXXFLAGS_CI := -DVELMOR_WERROR=ON

.PHONY: setup build demo test test-cpp test-cpp-asan test-python test-python-asan typecheck wheel wheels test-wheel test-wheel-aarch64 fuzz bench clean

setup:
	@bash scripts/setup.sh

# Build and install the extension into .venv, reusing build/ between runs.
build: setup
	@$(PY) -m pip install --no-build-isolation -q -C cmake.define.VELMOR_WERROR=ON . 

demo: build
	@$(PY) examples/demo.py

# C++ tests: a plain build and an AddressSanitizer + UBSan build.
test-cpp: setup
	@$(CMAKE) -S . -B build/cpp -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/.venv/bin/ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_BUILD_PYTHON=OFF -DVELMOR_BUILD_TESTS=ON $(CXXFLAGS_CI) >/dev/null
	@$(CMAKE) --build build/cpp -j $(JOBS)
	@build/cpp/velmor_tests --gtest_brief=1

test-cpp-asan: setup
	@$(CMAKE) -S . -B build/asan -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/.venv/bin/ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOR_BUILD_PYTHON=OFF -DVELMOR_BUILD_TESTS=ON -DVELMOR_SANITIZE=ON $(CXXFLAGS_CI) >/dev/null
	@$(CMAKE) --build build/asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build/asan/velmor_tests --gtest_brief=1

test-python: build
	@$(PY) -m pytest -q tests/python

# The Python tests against a module built with AddressSanitizer + UBSan, so the
# bindings are checked as the C++ tests check the core. The sanitizer runtime
# and the C++ runtime it intercepts are preloaded into the interpreter; leaks
# are not reported (the interpreter keeps objects until exit by design). The
# typing tests look for the stub beside an installed module and are left out.
test-python-asan: setup
	@$(CMAKE) -S . -B build/pyasan -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/.venv/bin/ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=ON -DVELMOR_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(CURDIR)/$(PY) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) $(CXXFLAGS_CI) >/dev/null
	@$(CMAKE) --build build/pyasan -j $(JOBS) --target _velmor_cpp
	@PYTHONPATH=build/pyasan LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so.6)" \
		ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		$(PY) -m pytest -q -p no:cacheprovider --ignore=tests/python/test_typing.py tests/python

# The type stub against the installed module (stubtest, mypy --strict on the
# README's tour); part of test-python as well.
typecheck: build
	@$(PY) -m pytest -q tests/python/test_typing.py

test: test-cpp test-cpp-asan test-python test-python-asan

# Manylinux wheels built from the sdist (zig's cross compiler, glibc 2.28
# symbols at most, see scripts/build-wheels.sh): dist/ holds the sdist and the
# wheels. `wheel` builds the x86_64 one, `wheels` both architectures.
wheel: setup
	@WHEEL_ARCHS=x86_64 bash scripts/build-wheels.sh

wheels: setup
	@bash scripts/build-wheels.sh

# The Python tests against the installed wheel in a clean virtual environment;
# the aarch64 one runs on an emulated arm64 Python.
test-wheel: wheel
	@bash scripts/test-wheel.sh dist/*x86_64.whl

# AARCH64_TESTS picks the pytest arguments (default: the whole suite).
AARCH64_TESTS ?= tests/python
test-wheel-aarch64: setup
	@WHEEL_ARCHS=aarch64 bash scripts/build-wheels.sh
	@bash scripts/test-wheel.sh dist/*aarch64.whl $(AARCH64_TESTS)

# libFuzzer targets (clang, ASan + UBSan): replays fuzz/regressions, then runs
# each target for FUZZ_SECONDS. Installs clang from Debian on first use.
FUZZ_SECONDS ?= 60
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/run.sh

bench: build
	@$(PY) -m pip install -q pandas pyarrow polars psutil
	@$(PY) bench/run.py

clean:
	rm -rf build dist
