# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	scripts/render-examples $(BUILD)/zintu out

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Not part of `make test`: generates corpora under bench-out/ and takes minutes (scripts/bench).
bench:
	scripts/bench

clean:
	rm -rf $(BUILD) out
