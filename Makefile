# Thin wrapper around CMake. Built programs land in build/bin/.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# Configuration goes to /etc whatever the prefix (the paths the README, the units and the
# examples name); the Debian build passes /etc as well.
SYSCONFDIR ?= /etc
CMAKE_FLAGS ?=
MAKEFLAGS += --no-print-directory
# Maintainer of the Debian packages (make package MAINTAINER='Name <address>'); the
# default is debian/rules'.
export MAINTAINER

# Debian's hardening flags (dpkg-buildflags, hardening=+all) in every build: CMake takes
# CXXFLAGS and LDFLAGS from the environment when a tree is configured first (CPPFLAGS it
# ignores, so they go into CXXFLAGS). Optimisation and debug levels are left to
# CMAKE_BUILD_TYPE; cmake/kavon.cmake drops _FORTIFY_SOURCE where it cannot work
# (Debug, sanitizer and fuzz trees). Flags set in the environment win.
BUILDFLAGS = $(shell command -v dpkg-buildflags >/dev/null && \
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get $(1))
export CXXFLAGS ?= $(filter-out -g -O2,$(call BUILDFLAGS,CPPFLAGS) $(call BUILDFLAGS,CXXFLAGS))
export LDFLAGS ?= $(call BUILDFLAGS,LDFLAGS)

.PHONY: all build test demo run bench install package deps clean screenshots fuzz

all: build

# Packages the build needs; test installs (or names) what the tests need besides.
deps:
	@scripts/deps.sh build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DCMAKE_INSTALL_SYSCONFDIR=$(SYSCONFDIR) \
	  $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/deps.sh test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

demo: build
	@scripts/demo.sh $(BUILD)

# ifcsim and kavond of the demo, kept running until Ctrl-C.
run: build
	@scripts/demo.sh $(BUILD) run

# docs/fleet.png and docs/server.png: the browser console over the demo's processes.
screenshots: build
	@scripts/deps.sh browser
	@scripts/screenshots.sh $(BUILD)

bench: build
	@scripts/deps.sh bench
	@bench/run $(BUILD)

# libFuzzer harnesses (clang, ASan, UBSan) in a tree of their own; each runs FUZZ_SECONDS
# on its corpus, FUZZ_JOBS at a time (fuzz/run prints one line per harness).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
fuzz: deps
	@scripts/deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) -DKAVON_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# DESTDIR, when set, is honoured by cmake --install.
# The prefix is set again at configure time: the configuration and the service
# units name the installed paths.
install: build
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DCMAKE_INSTALL_SYSCONFDIR=$(SYSCONFDIR) >/dev/null
	cmake --install $(BUILD)

# The Debian packages, one per role (debian/), built by dpkg-buildpackage in a temporary copy
# of the tree; the packages, -dbgsym packages, .buildinfo and .changes land in $(PKG_OUT).
PKG_OUT ?= build-deb
package: deps
	@scripts/deps.sh package
	@JOBS='$(JOBS)' debian/build-packages . $(PKG_OUT)

clean:
	rm -rf $(BUILD)
