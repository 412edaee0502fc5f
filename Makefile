# make run   – set up this machine, build the release studio (build-release/) and start it
#              (RUN_ARGS=--automation lets a WebDriver session drive it, as bench/window does)
# make test  – set up this machine, build, and run every test
# make build – set up this machine and build (build/: programs, tests and their test seams)
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)

.PHONY: setup build release run test bench clean

setup:
	bash scripts/setup.sh

build: setup
	bash scripts/build.sh $(BUILD)

release: setup
	bash scripts/build.sh $(RELEASE) release

run: release
	bash scripts/run.sh $(RELEASE) $(RUN_ARGS)

test: build
	bash scripts/test.sh $(BUILD) $(RELEASE)

bench: build
	bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(RELEASE)
