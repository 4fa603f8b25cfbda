# Entry points for people and CI. Everything else is CMake.
JOBS   ?= $(shell nproc)
GCC    := build/gcc
ASAN   := build/asan
TSAN   := build/tsan
SHARED := build/shared
CONF   := cmake -G Ninja -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORNICK_WERROR=ON

.PHONY: all deps build build-asan build-tsan build-shared check test test-gcc test-asan test-tsan demo bench fuzz clean

all: build

deps:
	@./scripts/setup-deps.sh

build: deps
	@$(CONF) -B $(GCC) -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ >/dev/null
	@cmake --build $(GCC) -j $(JOBS)

build-asan: deps
	@$(CONF) -B $(ASAN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDORNICK_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)

# Every library once more as a shared object linked with -Wl,--no-undefined
# against only what it declares: an undeclared call fails here. Build only.
build-shared: deps
	@$(CONF) -B $(SHARED) -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DDORNICK_SHARED_CHECK=ON >/dev/null
	@cmake --build $(SHARED) -j $(JOBS) --target dornick_shared_check

# The style and the layers (cmake/layers.txt): formatting, the include rule,
# and the library graph of the g++ build.
check: deps
	@./scripts/check-format
	@./scripts/check-layers includes

# A suite starts with its tree's test-tmp (the tests' TMPDIR) empty, and a
# test that leaves its scratch there fails it.
EMPTY_TEST_TMP = [ -n '$(strip $(1))' ] && [ -d '$(1)/test-tmp' ] && [ ! -L '$(1)/test-tmp' ] || \
  { echo "no test-tmp below '$(1)'" >&2; exit 1; }; find '$(1)/test-tmp' -xdev -mindepth 1 -delete
LEFT_IN_TEST_TMP = left=$$(ls -A $(1)/test-tmp); [ -z "$$left" ] || { echo "left in $(1)/test-tmp:" $$left >&2; exit 1; }

test-gcc: check build
	@./scripts/check-layers graph $(GCC)
	@$(call EMPTY_TEST_TMP,$(GCC))
	@cd $(GCC) && ctest -j $(JOBS) --output-on-failure --timeout 300
	@$(call LEFT_IN_TEST_TMP,$(GCC))

test-asan: build-asan
	@$(call EMPTY_TEST_TMP,$(ASAN))
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600
	@$(call LEFT_IN_TEST_TMP,$(ASAN))

# ThreadSanitizer over the threaded test programs only, each test repeated.
build-tsan: deps
	@$(CONF) -B $(TSAN) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDORNICK_TSAN=ON >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target tsan_tests

test-tsan: build-tsan
	@$(call EMPTY_TEST_TMP,$(TSAN))
	@cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan_suppressions.txt \
	  ctest -j $(JOBS) -L tsan --repeat until-fail:3 --output-on-failure --timeout 600
	@$(call LEFT_IN_TEST_TMP,$(TSAN))

test: test-gcc build-shared test-asan test-tsan

demo: build
	@./scripts/demo.sh $(GCC)

bench: build
	@./scripts/bench.sh $(GCC)

fuzz: build-asan
	@./scripts/fuzz.sh $(ASAN) 300

clean:
	rm -rf build
