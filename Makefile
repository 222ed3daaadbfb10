# The two commands: `make demo` runs the door here, `make test` runs every test.
# Each first installs what the build needs (Debian packages).

PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev tmux \
            clang libclang-rt-14-dev socat
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps demo test bench fuzz clean build/quotes

all: build/quotes

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq$$missing; \
	  else \
	    echo "missing packages; run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

build/quotes: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVN_STATIC=ON >/dev/null
	@cmake --build build -j $(JOBS)

# The door on a copy of the examples, so the committed files stay as they are.
demo: build/quotes
	@[ -t 0 ] && [ -t 1 ] || { echo "make demo runs the door as a local call on this terminal; there is none here"; exit 1; }
	@rm -rf build/demo && cp -r examples build/demo
	@cd build/demo && ../quotes local; rc=$$?; \
	  printf '\nerrorlevel %d%s\n' $$rc "$$( [ $$rc = 10 ] && echo ' (normal end)')"; \
	  [ $$rc = 10 ]

test: deps
	@cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVN_SANITIZE=ON -DVN_TESTS=ON -DVN_WERROR=$(or $(VN_WERROR),OFF) >/dev/null
	@cmake --build build-test -j $(JOBS)
	@cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVN_STATIC=ON -DVN_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bash bench/run build-bench

# Every fuzzer for a minute, as many at once as there are cores (clang's
# libFuzzer, built in build-fuzz/ by tests/fuzz/run).
fuzz: deps
	@sh tests/fuzz/run 60

clean:
	rm -rf build build-test build-bench build-fuzz
