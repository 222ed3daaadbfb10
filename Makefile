# The two commands: `make demo` runs the door here, `make test` runs every test.
# Each target first installs what it needs (Debian packages) and nothing
# more: `make`, `make install` and `make deb` need only a C++20 compiler,
# CMake and make; the test, benchmark and fuzz tools come with their targets.

BUILD_PACKAGES := cmake g++ make
TEST_PACKAGES  := libgtest-dev libgmock-dev tmux socat telnet rsh-redone-client putty-tools pkg-config man-db groff-base lintian
BENCH_PACKAGES :=
# With clang comes the libFuzzer runtime of its major version, worked out
# by need_packages (libclang-rt-14-dev for clang 14, ...).
FUZZ_PACKAGES  := clang

JOBS := $(shell nproc 2>/dev/null || echo 2)

# Where things are built and installed; override on the command line.
BUILD_DIR  ?= build
DEB_DIR    ?= build-deb
PREFIX     ?= /usr/local
DESTDIR    ?=
# Extra arguments for the door's CMake configure (e.g. -DCMAKE_CXX_COMPILER=...).
CMAKE_ARGS ?=

.PHONY: all build deps-build deps-test deps-bench deps-fuzz demo test test-tsan tsan-run bench fuzz \
        install uninstall deb clean

all: build

# Installs the Debian packages named in $(1) that are missing, and with
# $(2) = fuzz the libFuzzer runtime that clang++ lacks, all in one go:
# through one apt-get as root, else by printing the one line to run and
# stopping. Off Debian it says what is needed and goes on.
#
# The runtime is the one of clang++'s major version, or, before clang is
# in, of the version that the clang package brings (none where clang's own
# packages hold it, as before Debian 12; libclang-rt-dev where apt knows no
# clang yet). A fuzzer that links needs nothing.
define need_packages
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "not a Debian system: make sure these are installed: $(strip $(1))$(if $(2), and clang's libFuzzer runtime)"; \
	  exit 0; fi; \
	installed() { dpkg-query -W -f='$${Status}' "$$1" 2>/dev/null | grep -q 'install ok installed'; }; \
	fuzzer_links() { \
	  command -v clang++ >/dev/null 2>&1 || return 1; \
	  probe=$$(mktemp -d) || return 1; \
	  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' >"$$probe/f.cpp"; \
	  clang++ -fsanitize=fuzzer "$$probe/f.cpp" -o "$$probe/f" >/dev/null 2>&1; rc=$$?; rm -rf "$$probe"; return $$rc; }; \
	runtime() { \
	  if command -v clang++ >/dev/null 2>&1; then echo "libclang-rt-$$(clang++ -dumpversion | cut -d. -f1)-dev"; return; fi; \
	  major=$$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$$/\1/p' | head -n 1); \
	  if [ -z "$$major" ]; then echo libclang-rt-dev; \
	  elif apt-cache show "libclang-rt-$$major-dev" >/dev/null 2>&1; then echo "libclang-rt-$$major-dev"; fi; }; \
	no_fuzzer() { \
	  if command -v clang++ >/dev/null 2>&1; then echo "clang++ cannot link a fuzzer, though its runtime is installed"; \
	  else echo "no clang++ on PATH: the fuzzers need clang"; fi; exit 1; }; \
	missing=""; for p in $(1); do installed $$p || missing="$$missing $$p"; done; \
	want_runtime=""; if [ -n "$(2)" ] && ! fuzzer_links; then want_runtime=yes; fi; \
	[ -n "$$missing$$want_runtime" ] || exit 0; \
	if [ "$$(id -u)" != 0 ]; then \
	  if [ -n "$$want_runtime" ]; then rt=$$(runtime); [ -z "$$rt" ] || installed $$rt || missing="$$missing $$rt"; fi; \
	  [ -n "$$missing" ] || no_fuzzer; \
	  echo "missing packages; run: sudo apt-get install -y$$missing"; exit 1; \
	fi; \
	apt-get update -qq || exit 1; \
	if [ -n "$$want_runtime" ]; then rt=$$(runtime); [ -z "$$rt" ] || installed $$rt || missing="$$missing $$rt"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq$$missing || exit 1; fi; \
	if [ -n "$$want_runtime" ] && ! fuzzer_links; then no_fuzzer; fi
endef

deps-build:
	$(call need_packages,$(BUILD_PACKAGES))

# Everything `make test` needs: the build, the tests and the fuzzers.
deps-test:
	$(call need_packages,$(BUILD_PACKAGES) $(TEST_PACKAGES) $(FUZZ_PACKAGES),fuzz)

deps-bench:
	$(call need_packages,$(BUILD_PACKAGES) $(BENCH_PACKAGES))

deps-fuzz:
	$(call need_packages,$(BUILD_PACKAGES) $(FUZZ_PACKAGES),fuzz)

build: deps-build
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DVN_STATIC=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The door on a copy of the examples, so the committed files stay as they are.
demo: build
	@[ -t 0 ] && [ -t 1 ] || { echo "make demo runs the door as a local call on this terminal; there is none here"; exit 1; }
	@rm -rf $(BUILD_DIR)/demo && cp -r examples $(BUILD_DIR)/demo
	@cd $(BUILD_DIR)/demo && ../quotes local; rc=$$?; \
	  printf '\nerrorlevel %d%s\n' $$rc "$$( [ $$rc = 10 ] && echo ' (normal end)')"; \
	  [ $$rc = 10 ]

test: deps-test
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVN_SANITIZE=ON -DVN_TESTS=ON -DVN_WERROR=$(or $(VN_WERROR),OFF) >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory tsan-run

# The POSIX layer's tests (the line, its writer thread, the console) under
# ThreadSanitizer; any report fails them.
test-tsan: deps-test
	@$(MAKE) --no-print-directory tsan-run

# The same without the package check, which `make test` has made already.
tsan-run:
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVN_TSAN=ON -DVN_TESTS=ON -DVN_WERROR=$(or $(VN_WERROR),OFF) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target posix_tests
	@TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1" \
	  build-tsan/tests/posix_tests --gtest_brief=1

bench: deps-bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVN_STATIC=ON -DVN_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash bench/run build-bench

# Every fuzzer for a minute, as many at once as there are cores (clang's
# libFuzzer, built in build-fuzz/ by tests/fuzz/run).
fuzz: deps-fuzz
	@sh tests/fuzz/run 60

# The door, the kit and the example files under $(DESTDIR)$(PREFIX).
# What was installed is listed in $(BUILD_DIR)/install_manifest.txt, and
# the directories that the install made (those that were not there before,
# found by a first install into a scratch directory) in install_dirs.txt
# beside it, after a line naming the DESTDIR; `make uninstall` (with the
# same DESTDIR) removes the files, then those directories that are empty.
# A second install into the same DESTDIR keeps the first one's directories.
install: build
	@manifest=$(BUILD_DIR)/install_manifest.txt; dirs=$(BUILD_DIR)/install_dirs.txt; \
	scratch=$$(mktemp -d) || exit 1; \
	DESTDIR="$$scratch" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" >/dev/null; rc=$$?; rm -rf "$$scratch"; \
	[ $$rc = 0 ] || exit $$rc; \
	{ \
	  echo "DESTDIR=$(DESTDIR)"; \
	  { \
	    [ "$$(head -n 1 "$$dirs" 2>/dev/null)" = "DESTDIR=$(DESTDIR)" ] && sed 1d "$$dirs"; \
	    while IFS= read -r f || [ -n "$$f" ]; do \
	      d=$${f%/*}; \
	      while [ -n "$$d" ]; do [ -d "$(DESTDIR)$$d" ] || echo "$$d"; d=$${d%/*}; done; \
	    done <"$$manifest"; \
	    if [ -n "$(DESTDIR)" ] && [ ! -d "$(DESTDIR)" ]; then echo /; fi; \
	  } | LC_ALL=C sort -u; \
	} >"$$dirs.new" && mv "$$dirs.new" "$$dirs" && \
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@manifest=$(BUILD_DIR)/install_manifest.txt; dirs=$(BUILD_DIR)/install_dirs.txt; \
	[ -f "$$manifest" ] || { echo "nothing to uninstall: no $$manifest (make install writes it)"; exit 1; }; \
	while IFS= read -r f || [ -n "$$f" ]; do \
	  [ -n "$$f" ] || continue; \
	  if [ -e "$(DESTDIR)$$f" ] || [ -L "$(DESTDIR)$$f" ]; then echo "-- Removing: $(DESTDIR)$$f"; rm -f "$(DESTDIR)$$f"; fi; \
	done <"$$manifest"; \
	if [ -f "$$dirs" ]; then \
	  sed 1d "$$dirs" | LC_ALL=C sort -r | while IFS= read -r d; do \
	    [ -n "$$d" ] && rmdir "$(DESTDIR)$$d" 2>/dev/null && echo "-- Removing: $(DESTDIR)$$d"; \
	  done; \
	fi; \
	rm -f "$$manifest" "$$dirs"

# A Debian package of the door: built with dpkg-deb alone, no network.
deb: deps-build
	@cmake -S . -B $(DEB_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2" \
	  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" $(CMAKE_ARGS) >/dev/null
	@cmake --build $(DEB_DIR) -j $(JOBS)
	@sh packaging/deb/build-deb $(DEB_DIR)

clean:
	rm -rf build build-test build-tsan build-bench build-fuzz build-deb
