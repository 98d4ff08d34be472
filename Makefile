# make build: the release door at build/onel (and its tools), needing only what they need
# make run:   the door in demo/, local mode, with a sample caller
# make telnet: the door in demo/ waiting for one telnet caller on 127.0.0.1 port 2323 (PORT=N)
# make install: onel, onel-drop, onel-console, onel-ibbs (stripped), their manual pages and the sample
#             logo and help file (share/onel/) under DESTDIR and PREFIX (/usr/local)
# make bench: the release build with the benchmark programs that bench/*.sh run
# make test:  the test build (AddressSanitizer, UndefinedBehaviorSanitizer) and every test
# make fuzz:  the fuzz targets (clang, libFuzzer), each run for a short while
# make ibbs-demo: two BBSes on loopback sharing a wall through crashmail and binkd (build/ibbs-demo/)

# What the door and its tools are built from (make build, make install); the rest is for the tests,
# the benchmarks and fuzzing.
BUILD_PACKAGES := g++ cmake make pkg-config libncurses-dev libtelnet-dev zlib1g-dev
PACKAGES := $(BUILD_PACKAGES) libvterm-dev libgtest-dev libgmock-dev telnet clang libclang-rt-dev \
            man-db file crashmail binkd
JOBS ?= $(shell nproc)
PORT ?= 2323
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build bench run telnet install test fuzz ibbs-demo deps build-deps clean

all: build

# check_packages LIST: stops unless every package is installed (installs the missing ones as root).
define check_packages
	@missing=""; for p in $(1); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "installing:$$missing"; \
	        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	    else \
	        echo "missing packages; install them with:"; \
	        echo "  sudo apt-get install$$missing"; \
	        exit 1; \
	    fi; \
	fi
endef

deps:
	$(call check_packages,$(PACKAGES))

build-deps:
	$(call check_packages,$(BUILD_PACKAGES))

build: build-deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DONEL_BENCH=OFF >/dev/null
	cmake --build build -j $(JOBS)

bench: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DONEL_BENCH=ON >/dev/null
	cmake --build build -j $(JOBS)

run: build
	./demo/run.sh

telnet: build
	./demo/run.sh telnet $(PORT)

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

test: deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DONEL_TESTS=ON -DONEL_SANITIZE=ON -DONEL_BENCH=ON >/dev/null
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONEL_FUZZ=ON >/dev/null
	cmake --build build/fuzz -j $(JOBS)
	./fuzz/run.sh build/fuzz

ibbs-demo: build
	./demo/ibbs-demo.sh build/ibbs-demo

clean:
	rm -rf build
