# The two set-up commands of the README, plus a few conveniences for developers.
RELEASE_DIR := build/release
TEST_DIR    := build/test
FUZZ_DIR    := build/fuzz
SECONDS     ?= 60
JOBS        ?= $(shell nproc)
ARGS        ?=

.PHONY: run test deps build-release build-test package bench fuzz format clean catalogs

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELLE_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELLE_SANITIZE=ON -DTARVELLE_TESTS=ON \
		-DTARVELLE_BENCH=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/bundle/tarvelle $(ARGS)

test: build-test
	cd $(TEST_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Debian package of the release build, made by CPack beside it.
PACKAGE_FILE = $(RELEASE_DIR)/tarvelle_$(shell cat VERSION)_$(shell dpkg --print-architecture).deb
package: build-release
	rm -f $(RELEASE_DIR)/tarvelle_*.deb
	cd $(RELEASE_DIR) && cpack -G DEB
	@test -f $(PACKAGE_FILE) && echo "Package: $(PACKAGE_FILE)"

# The benchmarks also compile in the test build (so they cannot rot); here they run optimised.
bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELLE_TESTS=OFF -DTARVELLE_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Regenerates web/catalogs.json from the games' configuration files (GAMEDATA: soc/, cs/, cop/).
GAMEDATA ?= ../shared/gamedata
catalogs: build-release
	scripts/generate-catalogs --cli $(RELEASE_DIR)/bundle/tarvelle-cli --gamedata $(GAMEDATA) --out web/catalogs.json

# Every fuzz target for $(SECONDS) seconds, one after another; not part of `make test`.
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DTARVELLE_FUZZ=ON -DTARVELLE_TESTS=OFF -DTARVELLE_UI=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target tarvelle_fuzz
	scripts/fuzz $(FUZZ_DIR) $(SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp' '*.c' '*.h')

clean:
	rm -rf build
