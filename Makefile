# Two commands for users: `make run` and `make test`. Each first installs what is missing.
SKIVORA_WERROR ?= OFF
CONFIGURE = cmake --preset default -DSKIVORA_WERROR=$(SKIVORA_WERROR)

.PHONY: deps test-deps build run test test-tsan test-apps bench clean format

deps:
	@./scripts/install-deps.sh

test-deps:
	@./scripts/install-deps.sh test

build: test-deps
	@$(CONFIGURE) -DSKIVORA_TESTS=ON >/dev/null
	@cmake --build --preset default

run: deps
	@$(CONFIGURE) -DSKIVORA_TESTS=OFF >/dev/null
	@cmake --build --preset default --target skivora
	./build/skivora

test: build
	ctest --preset default
	$(MAKE) test-tsan

test-tsan: test-deps
	@cmake --preset tsan -DSKIVORA_WERROR=$(SKIVORA_WERROR) >/dev/null
	@cmake --build --preset tsan --target log_tests settings_tests engine_tests
	ctest --preset tsan

# The real applications (browsers, LibreOffice, vim, wget, curl, ImageMagick) saving
# onto the Desktop of the real program; not part of `make test`. Runs as root.
test-apps: test-deps
	@./scripts/install-deps.sh apps
	@$(CONFIGURE) >/dev/null
	@cmake --build --preset default --target skivora
	/usr/bin/python3 tests/apps/run_apps.py --program build/skivora

# An optimized build of its own, so that switching between `make test` and `make bench`
# never rebuilds the other's tree.
bench:
	@./scripts/install-deps.sh bench
	@cmake --preset bench -DSKIVORA_WERROR=$(SKIVORA_WERROR) >/dev/null
	@cmake --build --preset bench --target skivora_bench
	./build-bench/bench/skivora_bench --report docs/benchmarks.md

format:
	find src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-tsan build-bench
