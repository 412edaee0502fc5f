# make run   – set up this machine, build, and start the studio
# make test  – set up this machine, build, and run every test
# make build – build only
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench clean

setup:
	bash scripts/setup.sh

build:
	bash scripts/build.sh $(BUILD)

run: setup build
	bash scripts/run.sh $(BUILD)

test: setup build
	bash scripts/test.sh $(BUILD)

bench: setup build
	bash scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD)
