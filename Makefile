# Two commands for users: `make run` and `make test`. Each first installs what is missing.
#
# Warnings are errors only when SKIVORA_WERROR=ON is given (CI does); without it, a build
# folder keeps the choice it was configured with. -Werror is on every compile line, so
# setting it again to a default would compile the whole program anew: `make run` right
# after CI's `make test SKIVORA_WERROR=ON` did.
WERROR = $(if $(SKIVORA_WERROR),-DSKIVORA_WERROR=$(SKIVORA_WERROR))
CONFIGURE = cmake --preset default $(WERROR)

# Seconds per fuzz target: `make fuzz` searches long, `make test` only briefly.
FUZZ_SECONDS ?= 600
FUZZ_TEST_SECONDS ?= 20
FUZZ_TARGETS = settings change_records name_codec folder_record

.PHONY: deps test-deps build run test test-tsan test-asan test-fuzz fuzz fuzz-build soak \
	test-apps bench clean format

deps:
	@./scripts/install-deps.sh

test-deps:
	@./scripts/install-deps.sh test

build: test-deps
	@$(CONFIGURE) -DSKIVORA_TESTS=ON >/dev/null
	@cmake --build --preset default

# The tests are left as the folder has them (they change no compile line of the
# program); a first configure leaves them out, since `deps` installs no test framework.
run: deps
	@$(CONFIGURE) $(if $(wildcard build/CMakeCache.txt),,-DSKIVORA_TESTS=OFF) >/dev/null
	@cmake --build --preset default --target skivora
	./build/skivora

# Two lanes side by side: one builds the other trees one after another and keeps both
# cores busy, the other runs each tree's tests as soon as its tree is built, one stage at a
# time; the tests mostly wait on the file system, timers and other processes. The fuzz
# tree is built last, so that the fuzz run and then the Windows tests run alone at the
# end, with no build beside them: a fuzz run of fixed length searches as far as it would
# on its own, and the Wine tests run as in every run they have passed (beside a build, a
# Wine test program once ended before it printed a line, for no cause found in it). Each
# stage's output is printed whole when the stage ends, with its start and end times, and
# the first failing stage fails the run.
test: build
	@$(MAKE) --no-print-directory -j2 --output-sync=target stage-test-win

define BUILD_TSAN
@cmake --preset tsan $(WERROR) >/dev/null
@cmake --build --preset tsan --target log_tests settings_tests engine_tests
endef

define BUILD_ASAN
@cmake --preset asan -DSKIVORA_WERROR=OFF >/dev/null
@cmake --build --preset asan
endef

define BUILD_FUZZ
@cmake --preset fuzz $(WERROR) >/dev/null
@cmake --build --preset fuzz --target $(addprefix fuzz_,$(FUZZ_TARGETS))
endef

define BUILD_WIN
@cmake --preset win64 $(WERROR) >/dev/null
@cmake --build --preset win64 -j2 --target all installer
endef

define TEST_WIN
./tests/win/wine.sh build-win --prepare
ctest --preset win64 --output-on-failure; status=$$?; ./tests/win/wine.sh build-win --end; exit $$status
endef

# The stages of `make test` after the default build; only `test` starts them.
.PHONY: stage-build-tsan stage-build-asan stage-build-fuzz stage-build-win \
	stage-test-default stage-test-tsan stage-test-asan stage-test-fuzz stage-test-win
stage-build-tsan:
	@echo "== build: tsan, from $$(date +%T)"
	$(BUILD_TSAN)
	@echo "== build: tsan, done $$(date +%T)"
stage-build-asan: stage-build-tsan
	@echo "== build: asan, from $$(date +%T)"
	$(BUILD_ASAN)
	@echo "== build: asan, done $$(date +%T)"
stage-build-fuzz: stage-build-win
	@echo "== build: fuzz, from $$(date +%T)"
	$(BUILD_FUZZ)
	@echo "== build: fuzz, done $$(date +%T)"
stage-build-win: stage-build-asan
	@echo "== build: win64, from $$(date +%T)"
	$(BUILD_WIN)
	@echo "== build: win64, done $$(date +%T)"
stage-test-default:
	@echo "== tests: default, from $$(date +%T)"
	ctest --preset default --output-on-failure
	@echo "== tests: default, done $$(date +%T)"
stage-test-tsan: stage-test-default stage-build-tsan
	@echo "== tests: tsan, from $$(date +%T)"
	ctest --preset tsan --output-on-failure
	@echo "== tests: tsan, done $$(date +%T)"
stage-test-asan: stage-test-tsan stage-build-asan
	@echo "== tests: asan, from $$(date +%T)"
	ctest --preset asan --output-on-failure
	@echo "== tests: asan, done $$(date +%T)"
stage-test-fuzz: stage-test-asan stage-build-fuzz
	@echo "== tests: fuzz, from $$(date +%T)"
	./tests/fuzz/run.sh build-fuzz $(FUZZ_TEST_SECONDS) $(FUZZ_TARGETS)
	@echo "== tests: fuzz, done $$(date +%T)"
stage-test-win: stage-test-fuzz stage-build-win
	@echo "== tests: win64, from $$(date +%T)"
	$(TEST_WIN)
	@echo "== tests: win64, done $$(date +%T)"

test-tsan: test-deps
	$(BUILD_TSAN)
	ctest --preset tsan --output-on-failure

# The program and every test of the core and the windows under AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are not errors here: the sanitizers' inlining
# makes GCC warn about code that the default build compiles cleanly.
test-asan: test-deps
	$(BUILD_ASAN)
	ctest --preset asan --output-on-failure

# libFuzzer needs clang; the fuzz preset names it.
fuzz-build: test-deps
	$(BUILD_FUZZ)

test-fuzz: fuzz-build
	./tests/fuzz/run.sh build-fuzz $(FUZZ_TEST_SECONDS) $(FUZZ_TARGETS)

fuzz: fuzz-build
	./tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Many arrivals through the real program, with the figures written to docs/reliability.md.
soak: build
	@cmake --build --preset default --target skivora
	/usr/bin/python3 tests/soak/soak.py --program build/skivora --arrivals 100000 --report docs/reliability.md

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
	@cmake --preset bench $(WERROR) >/dev/null
	@cmake --build --preset bench --target skivora_bench
	./build-bench/bench/skivora_bench --report docs/benchmarks.md

format:
	find src tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-tsan build-bench build-asan build-fuzz build-win build-package

# The Debian package, build-package/skivora_<version>_<arch>.deb, with the dependencies
# that dpkg-shlibdeps finds. A release build of its own, without the tests.
.PHONY: package test-package
package:
	@./scripts/install-deps.sh package
	@cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKIVORA_TESTS=OFF \
		$(WERROR) >/dev/null
	@cmake --build build-package --target package

# Checks that package with lintian, installs it on this machine with apt-get (as root;
# otherwise it is only inspected with dpkg-deb) and starts the installed program once in
# a throw-away home. Not part of `make test`: it changes the machine.
test-package: package
	./packaging/test-package.sh build-package

# The Windows program (MinGW-w64) with its windows and its installer, and the program
# without windows, with the tests under Wine in build-win/, in a Wine prefix of the
# build's own whose server ends with the run.
.PHONY: test-win windows
test-win: test-deps
	$(BUILD_WIN)
	$(TEST_WIN)

# The Windows installer alone: build-win/SkivoraSetup.exe.
windows: test-deps
	@cmake --preset win64 $(WERROR) >/dev/null
	@cmake --build --preset win64 -j2 --target installer
