# Entry points for people and CI.
#   make        the same as make build
#   make test   install what is missing, check the format, configure, build and
#               run every test
#   make build  build the libraries, the host and the tools (optimised)
#   make bench  build and run the benchmarks (optimised)
#   make run    build the service and nxinstall (nothing else) and start the
#               service in the foreground on the embedded database under var/
#               (its first run makes the domain)
#   make install PREFIX=DIR
#               build and install the programs into DIR/bin, their libraries
#               into DIR/lib and their data into DIR/share/nxinstallmgr

# JOBS bounds the compilers, the tests and the format checkers run at once.
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
TEST_DIR   ?= build/test
REL_DIR    ?= build/release
CMAKE_GEN  := -G Ninja

REL_CONFIG := -DCMAKE_BUILD_TYPE=Release -DNX_BUILD_TESTS=OFF -DNX_BUILD_BENCH=ON

.PHONY: all deps test build service bench run install clean

all: build

deps:
	@bash scripts/install-deps.sh

# The test build is the CI build: sanitizers on, warnings are errors.
test: deps
	bash scripts/check-format.sh --jobs $(JOBS)
	cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DNX_SANITIZE=ON -DNX_WERROR=ON -DNX_BUILD_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure --no-tests=error

build: deps
	cmake -S . -B $(REL_DIR) $(CMAKE_GEN) $(REL_CONFIG)
	cmake --build $(REL_DIR) -j $(JOBS)

# What make run runs: nxhubd with the libraries it loads, and nxinstall to
# talk to it; the benchmarks are left out.
service: deps
	cmake -S . -B $(REL_DIR) $(CMAKE_GEN) $(REL_CONFIG)
	cmake --build $(REL_DIR) -j $(JOBS) --target nxhubd nxinstall

bench: build
	@set -e; for b in $(REL_DIR)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_counters_tabular=true; done

# The first start writes var/hub.conf with its defaults and creates the domain
# database, the domain key and the log and run directories beside it (--init);
# later starts serve the domain that is there.
run: service
	exec $(REL_DIR)/nxhubd --config var/hub.conf --init

install: build
	cmake --install $(REL_DIR) --prefix $(PREFIX)

clean:
	rm -rf build
