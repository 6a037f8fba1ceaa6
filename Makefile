# Orrin: top-level commands. `make demo` and `make test` do all the set-up on a
# fresh machine (scripts/install-deps.sh installs what is missing).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 20

.PHONY: all deps asan release test tsan demo bench fuzz fuzz-build format clean

all: release

deps:
	@scripts/install-deps.sh

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

test: asan
	ctest --preset asan -j $(JOBS)

demo: release
	scripts/demo.sh build/release

bench: release
	bench/run.sh build/release

# The build engine's, data links' and targets' tests under ThreadSanitizer.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The fuzz targets built with clang and libFuzzer (CI compiles them).
fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
