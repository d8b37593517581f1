# Entry points for people and CI. `make check` is the test command.
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN32_BUILD ?= build-win32
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps configure build check check-asan bench demo win32 fuzz fuzz-build format format-check clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXL_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

check-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DXL_WERROR=ON -DXL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 1200

# Benchmarks build optimised in a folder of their own, so that the test build
# keeps its build type.
BENCH_BUILD ?= build-bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BENCH_BUILD)/bin/*_bench; do [ -x "$$b" ] && { echo "== $$b"; "$$b" --benchmark_min_time=0.2; } ; done; true

win32: deps
	cmake -S . -B $(WIN32_BUILD) $(CMAKE_GEN) -DXL_WIN32=ON -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN32_BUILD) -j $(JOBS)
	cd $(WIN32_BUILD) && ctest --output-on-failure

# The fuzz build (clang, libFuzzer, AddressSanitizer and UBSan): `fuzz-build`
# only builds the fuzz targets (CI does), `fuzz` builds it and runs each target from its seed
# corpus in fuzz/corpus/<target>/ for FUZZ_SECONDS; new inputs go to a working
# corpus in the build folder, crashes to $(FUZZ_BUILD)/crashes/.
FUZZ_SECONDS ?= 20
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DXL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/crashes
	@for f in $(FUZZ_BUILD)/bin/*_fuzz; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); echo "== $$n"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	  seeds=; [ -d fuzz/corpus/$$n ] && seeds=fuzz/corpus/$$n; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$n- \
	    $(FUZZ_BUILD)/corpus/$$n $$seeds || exit 1; \
	done

# Prints the sample documents in examples/ through the driver into out/: each job
# with PNG previews of its pages beside it, then shows and checks one job.
# Builds only the two tools and the driver modules xlprint installs (no tests,
# benchmarks or other tools), so that the first page comes out soon on a fresh clone.
XLPRINT_DEMO = $(BUILD)/bin/xlprint --machine out/machine
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target xlprint xlinspect
	@rm -rf out/machine out/brochure out/photo out/brochure-2up-fine && mkdir -p out
	$(XLPRINT_DEMO) install
	$(XLPRINT_DEMO) printers
	$(XLPRINT_DEMO) print examples/brochure.pdf --paper A4 -o out/brochure.xl --preview out/brochure
	$(XLPRINT_DEMO) print examples/photo.jpg --paper A4 -o out/photo.xl --preview out/photo
	$(XLPRINT_DEMO) print examples/brochure.pdf --paper A4 --nup 2 --quality fine \
	  -o out/brochure-2up-fine.xl --preview out/brochure-2up-fine --json
	$(BUILD)/bin/xlinspect out/brochure.xl
	$(BUILD)/bin/xlinspect out/brochure.xl --check
	@echo "== Jobs: out/brochure.xl, out/photo.xl and out/brochure-2up-fine.xl;" \
	  "page previews beside them: out/<job>/page-N.png"

# Every C++ file as the formatter writes it (.clang-format; the generated
# tables under render/raster/tables are left as their generator writes them).
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format-check: $(words $(FORMAT_FILES)) files formatted"

format: deps
	clang-format -i $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN32_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
