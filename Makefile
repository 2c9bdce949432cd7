# make demo          run the bundled example
# make test          every test: C++ unit tests, testthat, R CMD check --as-cran
# make check-memory  sanitizers, gctorture and the fuzz test
# make valgrind      valgrind memcheck over the testthat suite (slow)
# make bench         the benchmark (not part of the tests)

R       ?= R
RSCRIPT ?= Rscript
BUILD   := build
LIB     := $(abspath $(BUILD)/lib)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(BUILD)/Quorvane_$(VERSION).tar.gz
SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) $(wildcard man/*.Rd) $(wildcard data/*) \
           $(shell find src inst tests/testthat -type f -not -name '*.o' -not -name '*.so' 2>/dev/null) \
           tests/testthat.R

.PHONY: demo test setup setup-test install cpp-test r-test check check-memory valgrind bench clean

setup:
	tools/setup.sh r Rcpp mgcv future future.apply progressr

setup-test: setup
	tools/setup.sh r testthat
	tools/setup.sh system

$(TARBALL): $(SOURCES)
	mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build --no-build-vignettes --no-manual ..

$(LIB)/Quorvane/DESCRIPTION: $(TARBALL)
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-test-load -l $(LIB) $(TARBALL)

install: setup $(LIB)/Quorvane/DESCRIPTION

demo: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) inst/examples/field_trial.R $(BUILD)

cpp-test: setup-test
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/cpp -j 2
	$(BUILD)/cpp/quorvane_cpp_tests

r-test: setup-test install
	cd tests && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e \
	  'testthat::test_dir("testthat", package = "Quorvane", load_package = "installed", stop_on_failure = TRUE)'

check: setup-test $(TARBALL)
	cd $(BUILD) && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false $(R) CMD check --as-cran --no-manual $(notdir $(TARBALL))
	tools/check-status.sh $(BUILD)/Quorvane.Rcheck/00check.log

test: cpp-test r-test check

bench: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/bench.R

clean:
	rm -rf $(BUILD)

# Sanitizers (ASan, UBSan), gctorture and the fuzz test.
check-memory: setup-test $(TARBALL)
	tools/check-memory.sh $(TARBALL)

# valgrind memcheck over the testthat suite (too slow for CI).
valgrind: install setup-test
	tools/valgrind.sh $(LIB)
