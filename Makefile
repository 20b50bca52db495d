# The two commands a developer needs: `make run` and `make test`. Each first installs what is missing.
.PHONY: run test test-quick test-sanitize fuzz deps build-debug build-release build-sanitize bench clean format deb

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

# Only the tests labelled quick (no real-time playback to wait through): a few seconds.
test-quick: build-debug
	ctest --preset debug -L quick

build-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize

# The whole suite again under AddressSanitizer (with leak checks) and UndefinedBehaviorSanitizer.
test-sanitize: build-sanitize
	ctest --preset sanitize

# The Debian package, built from the release preset: build/release/orvella_<version>_<arch>.deb
deb: deps
	cmake --preset release
	cmake --build --preset release --target package

# The benchmark programs, optimised, in build/release/bench/ (they are not part of the player's build).
bench: deps
	cmake --preset release
	cmake --build --preset release --target benchmarks
	@echo "benchmarks are in build/release/bench/"

clean:
	rm -rf build

# Formats every C++ file of the tree as .clang-format says; CI fails on any that is not
# (scripts/check-format, which lists them).
format: deps
	scripts/check-format --fix

# Each fuzz target for FUZZ_SECONDS (60 by default), seeded from tests/fixtures. Crashes are
# written to build/fuzz/findings/.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	tests/fuzz/run build/fuzz $(FUZZ_SECONDS)
