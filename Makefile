# make demo  -- builds and plays the demo on the simulated card
# make test  -- builds and runs every test, normal and sanitizer builds
# make bench -- builds optimised, runs the benchmarks and compares the render with xmp and openmpt123
# make fuzz  -- builds the fuzz targets with clang and runs each for FUZZ_SECONDS

JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
BENCH_ROUNDS ?= 3
# The packages that deps.sh makes sure of, and whether the builds must have
# the tests (ON) or take them where their packages are there (AUTO): each
# target below sets both for itself and the builds it needs.
DEPS_FOR = build
TESTS = AUTO

.PHONY: all deps build build-asan build-fuzz test fuzz demo bench clean

all: build

deps:
	@./scripts/deps.sh $(DEPS_FOR)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSB_BUILD_TESTS=$(TESTS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_BUILD_BENCH=OFF -DSB_BUILD_TESTS=$(TESTS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-fuzz: deps
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: build-fuzz
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

build-asan test: DEPS_FOR = test
build-asan test: TESTS = ON
build-fuzz fuzz: DEPS_FOR = fuzz
bench: DEPS_FOR = bench
demo: DEPS_FOR = demo

test: build build-asan build-fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

demo: build
	./scripts/demo.sh $(BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/bench.sh $(BENCH_BUILD)
	./bench/compare-players $(BENCH_BUILD) $(BENCH_ROUNDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
