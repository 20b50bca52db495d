# The two commands a developer needs: `make run` and `make test`. Each first installs what is missing.
.PHONY: run test deps build-debug build-release bench clean

deps:
	@scripts/install-deps

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	./build/release/src/app/orvella

test: build-debug
	ctest --preset debug

bench: build-release
	@echo "benchmarks are in build/release/bench/"

clean:
	rm -rf build
