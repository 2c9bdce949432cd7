# make demo          run the bundled example (installs what it needs)
# make test          every test (installs what it needs): the C++ floors,
#                    C++ unit tests,
#                    testthat, the bit-for-bit replay against a build with
#                    -O3 -march=native, a fuzz of the R functions, man/
#                    against the roxygen blocks, the README's R code,
#                    R CMD check --as-cran
# make setup         the R packages the package needs
# make setup-test    those, and what the tests need (R and system packages)
# make document      man/ and NAMESPACE from the roxygen blocks
# make arithmetic-bits  the load-time arithmetic check's known bits, from
#                    the tests' R transcription of the closures
# make check-memory  sanitizers, gctorture and the fuzz test
# make valgrind      valgrind memcheck over the testthat suite (slow)
# make bench         the benchmark (not part of the tests)

R       ?= R
RSCRIPT ?= Rscript
BUILD   := _build
LIB     := $(abspath $(BUILD)/lib)
NATIVE  := $(abspath $(BUILD)/native)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(BUILD)/Quorvane_$(VERSION).tar.gz
SOURCES := DESCRIPTION NAMESPACE configure cleanup $(wildcard R/*.R) $(wildcard man/*.Rd) \
           $(wildcard vignettes/*) \
           $(wildcard data/*) \
           $(shell find src inst tests/testthat -type f -not -name '*.o' -not -name '*.so' \
                   -not -path src/Makevars 2>/dev/null) \
           tests/testthat.R
TESTTHAT = testthat::test_dir("testthat", package = "Quorvane", load_package = "installed", stop_on_failure = TRUE

.PHONY: demo test setup setup-test install check-floors cpp-test r-test r-test-native fuzz-functions check-docs \
        document arithmetic-bits check check-memory valgrind bench clean site screenshots \
        test-cluster readme

setup:
	tools/setup.sh r Rcpp BH mgcv future future.apply parallelly progressr cli digest litedown

setup-test: setup
	tools/setup.sh system
	tools/setup.sh r testthat roxygen2 future.batchtools pkgdown png "evaluate>=1.0.0"

$(TARBALL): $(SOURCES)
	mkdir -p $(BUILD)
	cd $(BUILD) && $(R) CMD build --no-manual ..

$(LIB)/Quorvane/DESCRIPTION: $(TARBALL)
	mkdir -p $(LIB)
	$(R) CMD INSTALL --no-test-load -l $(LIB) $(TARBALL)

# The same package built as a user on a workstation or HPC node builds it:
# -O3 -march=native in a private user Makevars.
$(NATIVE)/lib/Quorvane/DESCRIPTION: $(TARBALL)
	mkdir -p $(NATIVE)/lib
	printf 'CXXFLAGS = -g -O3 -march=native\nCXX17FLAGS = -g -O3 -march=native\n' > $(NATIVE)/Makevars
	R_MAKEVARS_USER=$(NATIVE)/Makevars $(R) CMD INSTALL --no-test-load -l $(NATIVE)/lib \
	  $(TARBALL) > $(NATIVE)/install.log 2>&1 || { cat $(NATIVE)/install.log; exit 1; }
	grep -q -- '-march=native' $(NATIVE)/install.log || { echo "user flags not used" >&2; exit 1; }

install: setup $(LIB)/Quorvane/DESCRIPTION

demo: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) inst/examples/field_trial.R $(BUILD)

test: setup-test
	$(MAKE) check-floors cpp-test r-test r-test-native fuzz-functions readme check-docs check site screenshots

# A slice of the shared season on a one-node SLURM cluster that the test
# starts and stops (tools/test-cluster.sh): identical to the sequential
# plan, resumed after a cancelled job, one catalogue store for the jobs.
# What the set-up installs for it is purged at the end.
test-cluster: install setup-test
	tools/setup.sh cluster $(BUILD)/cluster-packages
	status=0; R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" tools/test-cluster.sh || status=$$?; \
	tools/setup.sh cluster-remove $(BUILD)/cluster-packages; exit $$status

# The site (pkgdown), built offline from the installed package: every
# article and help page's example run; fails on a warning or a link
# within it that leads nowhere.
site: install setup-test
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) tools/site.R $(BUILD)/site

# The site as headless Chromium shows it: screenshots of the home page,
# an article and a reference page at a desktop's and a phone's width, in
# $(BUILD)/screenshots; fails on an empty page or a missing picture.
screenshots: site
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) tools/screenshots.R $(BUILD)/site $(BUILD)/screenshots

# The R code of the README and the articles' plain R blocks run as
# printed (the articles' chunks run in the site's build; a SLURM block
# only where the machine has a scheduler).
readme: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) tools/readme.R README.md \
	  $(wildcard vignettes/*.Rmd vignettes/articles/*.Rmd)

# Each folder of src/ includes only the floors below it; R's headers only
# in binding/ and exact/; the R code's .Call only in R/module.R.
check-floors:
	tools/check-floors.sh

cpp-test:
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/cpp -j 2
	$(BUILD)/cpp/quorvane_cpp_tests

r-test: $(LIB)/Quorvane/DESCRIPTION
	cd tests && R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e '$(TESTTHAT))'

# The bit-for-bit replay of every routine against the -O3 -march=native build.
r-test-native: $(NATIVE)/lib/Quorvane/DESCRIPTION
	cd tests && R_LIBS="$(NATIVE)/lib$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) -e \
	  '$(TESTTHAT), filter = "driver|variants|module")'

# The exported R functions fuzzed, a call a child process (a small run;
# `Rscript tests/memory/fuzz_functions.R 2000` for a long one).
fuzz-functions: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) tests/memory/fuzz_functions.R 80 1 60

document:
	$(RSCRIPT) tools/document.R

arithmetic-bits:
	$(RSCRIPT) tools/arithmetic-bits.R

check-docs:
	tools/check-docs.sh

# The testthat suite has run above: R CMD check runs everything else.
check: $(TARBALL)
	cd $(BUILD) && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false $(R) CMD check --as-cran --no-manual --no-tests \
	  $(notdir $(TARBALL))
	tools/check-status.sh $(BUILD)/Quorvane.Rcheck/00check.log

bench: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/bench.R
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/threads.R
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/interrupt_latency.R

clean:
	rm -rf $(BUILD)

# Sanitizers (ASan, UBSan), gctorture and the fuzz test.
check-memory: setup-test $(TARBALL)
	tools/check-memory.sh $(TARBALL)

# valgrind memcheck over the testthat suite (too slow for CI).
valgrind: install setup-test
	tools/valgrind.sh $(LIB)
