# make demo          run the bundled example (installs what it needs)
# make test          every test (installs what it needs): the C++ floors,
#                    C++ unit tests,
#                    testthat (both tiers), the bit-for-bit replay against
#                    a build with -O3 -march=native, a fuzz of the R
#                    functions, man/ against the roxygen blocks, the
#                    README's and the articles' R code, R CMD
#                    check --as-cran, the site and its screenshots, the
#                    app in a browser; side by
#                    side where independent (JOBS at a time)
# make test-fast     the testthat suite's fast tier (minutes, for work in
#                    progress; the slow tier is the long statistical checks)
# make ci            what CI runs (.ci/run): make test, make check-memory
#                    and make test-cluster
# make setup         the R packages the package needs
# make setup-test    those, and what the tests need (R and system packages)
# make document      man/ and NAMESPACE from the roxygen blocks
# make arithmetic-bits  the load-time arithmetic check's known bits, from
#                    the tests' R transcription of the closures
# make check-memory  sanitizers: the C++ unit tests, the testthat suite's
#                    fast tier, gctorture and the fuzz test
# make valgrind      valgrind memcheck over the testthat suite (slow)
# make bench         the benchmark (not part of the tests)
#
# Each step's output goes to _build/logs/<step>.log (tools/step.sh); a
# failed step prints its log, and make test and make ci end with a table
# of the steps' times.

R       ?= R
RSCRIPT ?= Rscript
BUILD   := _build
LIB     := $(abspath $(BUILD)/lib)
NATIVE  := $(abspath $(BUILD)/native)
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL := $(BUILD)/Quorvane_$(VERSION).tar.gz
# The tarball's sources: files only (the site's build touches the
# articles' folder, which is no reason to build the tarball again).
SOURCES := DESCRIPTION NAMESPACE configure cleanup $(wildcard R/*.R) $(wildcard man/*.Rd) \
           $(shell find vignettes -type f 2>/dev/null) \
           $(wildcard data/*) \
           $(shell find src inst tests/testthat -type f -not -name '*.o' -not -name '*.so' \
                   -not -path src/Makevars 2>/dev/null) \
           tests/testthat.R
STEP    := tools/step.sh
LOGS    := $(BUILD)/logs
CORES   := $(shell nproc 2>/dev/null || echo 2)
# Steps of make test and make ci run at once.
JOBS    ?= 8
# Threads of each test's runs: a number fixed here, not the machine's
# cores (helper-quorvane.R sets options(Quorvane.threads) from it).
TEST_THREADS ?= 2
# testthat files run side by side by each suite (tools/test-files.sh):
# a third of the cores, as the plain and the sanitized suite run at once.
TEST_JOBS ?= $(shell echo $$(( $(CORES) / 3 > 1 ? $(CORES) / 3 : 1 )))
# Compiler jobs of one install.
INSTALL_JOBS ?= $(CORES)
export QUORVANE_TEST_THREADS := $(TEST_THREADS)
export TEST_JOBS INSTALL_JOBS

.PHONY: demo test test-steps test-fast ci setup setup-test install install-native install-sanitized \
        check-floors cpp-test r-test r-test-native fuzz-functions check-docs \
        document arithmetic-bits check check-memory memory-cpp memory-testthat memory-gctorture \
        memory-fuzz valgrind bench clean site screenshots test-cluster readme app-test app-figures

setup:
	tools/setup.sh r Rcpp BH mgcv future future.apply parallelly progressr cli digest litedown

setup-test: setup
	tools/setup.sh system
	tools/setup.sh r testthat roxygen2 future.batchtools pkgdown png "evaluate>=1.0.0" \
	  shiny callr jsonlite chromote

# The tarball, built once with its vignette (R CMD build runs the vignette
# on an install of its own); every install, R CMD check and the site use it.
# It is built from a copy of the sources without $(BUILD): R CMD build
# copies the whole folder it is given before it leaves out what
# .Rbuildignore names, and the steps beside it write in $(BUILD) the while.
$(TARBALL): $(SOURCES)
	mkdir -p $(BUILD)
	$(STEP) tarball sh -c 'rm -rf $(BUILD)/stage && mkdir -p $(BUILD)/stage/Quorvane && \
	  tar -cf - --exclude=./$(BUILD) --exclude=./.git . | tar -xf - -C $(BUILD)/stage/Quorvane && \
	  cd $(BUILD) && MAKEFLAGS=-j$(INSTALL_JOBS) $(R) CMD build --no-manual stage/Quorvane && \
	  rm -rf stage'

# Installed once per set of flags: R's (here, which R CMD check then
# checks), -O3 -march=native (below) and the sanitizers' (make
# check-memory). The log is the one R CMD check reads, and the objects'
# symbol tables (libs/symbols.rds) those its own install would leave for
# its check of the compiled code.
$(LIB)/Quorvane/DESCRIPTION: $(TARBALL)
	rm -rf $(LIB) && mkdir -p $(LIB)
	$(STEP) install sh -c '_R_SHLIB_BUILD_OBJECTS_SYMBOL_TABLES_=TRUE MAKEFLAGS=-j$(INSTALL_JOBS) \
	  $(R) CMD INSTALL --no-test-load -l $(LIB) $(TARBALL)'

# The same package built as a user on a workstation or HPC node builds it:
# -O3 -march=native in a private user Makevars.
$(NATIVE)/lib/Quorvane/DESCRIPTION: $(TARBALL)
	rm -rf $(NATIVE)/lib && mkdir -p $(NATIVE)/lib
	printf 'CXXFLAGS = -g -O3 -march=native\nCXX17FLAGS = -g -O3 -march=native\n' > $(NATIVE)/Makevars
	$(STEP) install-native sh -c 'R_MAKEVARS_USER=$(NATIVE)/Makevars MAKEFLAGS=-j$(INSTALL_JOBS) \
	  $(R) CMD INSTALL --no-test-load -l $(NATIVE)/lib $(TARBALL) && \
	  grep -q -- "-march=native" $(LOGS)/install-native.log || { echo "user flags not used" >&2; exit 1; }'

# The sanitized install (tools/check-memory.sh).
$(BUILD)/asan/lib/Quorvane/DESCRIPTION: $(TARBALL)
	$(STEP) install-sanitized tools/check-memory.sh install $(TARBALL)

install: setup $(LIB)/Quorvane/DESCRIPTION
install-native: setup $(NATIVE)/lib/Quorvane/DESCRIPTION
install-sanitized: setup $(BUILD)/asan/lib/Quorvane/DESCRIPTION

demo: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) inst/examples/field_trial.R $(BUILD)

# Every test; the steps side by side where independent (JOBS at a time),
# each with its own log; a failed step's log is printed, and the run ends
# with the steps' times and fails when any step failed.
test: setup-test
	@rm -f $(LOGS)/steps
	@status=0; $(MAKE) -k -j$(JOBS) test-steps || status=$$?; \
	  tools/steps-summary.sh $(LOGS)/steps; exit $$status

test-steps: check-floors cpp-test r-test r-test-native fuzz-functions readme check-docs check site screenshots \
            app-test

# What CI runs (.ci/run): make test and make check-memory side by side,
# then the SLURM slice, alone: while its packages are installed the
# scheduler's client is on the PATH, and parallelly's count of workers
# in any other R session would call it (and warn).
ci: setup-test
	@rm -f $(LOGS)/steps
	@status=0; $(MAKE) -k -j$(JOBS) test-steps check-memory || status=$$?; \
	  $(MAKE) test-cluster || status=$$?; \
	  tools/steps-summary.sh $(LOGS)/steps; exit $$status

# A slice of a season (made by the test itself) on a one-node SLURM cluster that the test
# starts and stops (tools/test-cluster.sh): identical to the sequential
# plan, resumed after a cancelled job, one catalogue store for the jobs.
# What the set-up installs for it is purged at the end.
test-cluster: install setup-test
	$(STEP) cluster-setup tools/setup.sh cluster $(BUILD)/cluster-packages
	status=0; R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) test-cluster tools/test-cluster.sh || status=$$?; \
	$(STEP) cluster-remove tools/setup.sh cluster-remove $(BUILD)/cluster-packages; exit $$status

# The site (pkgdown), built offline from the installed package: every
# article and help page's example run; fails on a warning or a link
# within it that leads nowhere.
site: install setup-test
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) site $(RSCRIPT) tools/site.R $(BUILD)/site

# The site as headless Chromium shows it: screenshots of the home page,
# two articles (the main one and The app) and a reference page at a
# desktop's and a phone's width, in $(BUILD)/screenshots; fails on an
# empty page or a missing picture.
screenshots: site
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) screenshots $(RSCRIPT) tools/screenshots.R \
	  $(BUILD)/site $(BUILD)/screenshots

# The app (quorvane_app()) driven in headless Chromium on the bundled
# field trial: site, files (a damaged one too), a run stopped and
# resumed, the results and the downloaded table against campaign()'s;
# screenshots of each step at a desktop's and a phone's width, checked as
# the site's, in $(BUILD)/app/screenshots. make app-figures copies them
# to the article "The app".
app-test: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) app-test $(RSCRIPT) tests/app/browser.R $(BUILD)/app

app-figures: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) tests/app/browser.R $(BUILD)/app vignettes/articles/app

# The R code of the README and the articles' plain R blocks run as
# printed (the articles' chunks run in the site's build; a SLURM block
# only where the machine has a scheduler).
readme: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) readme $(RSCRIPT) tools/readme.R README.md \
	  $(wildcard vignettes/*.Rmd vignettes/articles/*.Rmd)

# Each folder of src/ includes only the floors below it; R's headers only
# in binding/ and exact/; the R code's .Call only in R/module.R.
check-floors:
	$(STEP) check-floors tools/check-floors.sh

cpp-test:
	$(STEP) cpp-test sh -c 'cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build $(BUILD)/cpp -j $(INSTALL_JOBS) && $(BUILD)/cpp/quorvane_cpp_tests'

# The testthat suite, both tiers, its files side by side (TEST_JOBS at a
# time, each in an R process of its own).
r-test: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" QUORVANE_TESTS=all \
	  $(STEP) r-test tools/test-files.sh $(LOGS)/r-test $(TEST_JOBS)

# The fast tier alone: every test but the long statistical checks.
test-fast: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" QUORVANE_TESTS=fast \
	  $(STEP) test-fast tools/test-files.sh $(LOGS)/test-fast $(TEST_JOBS)

# The bit-for-bit replay of every routine against the -O3 -march=native build.
r-test-native: $(NATIVE)/lib/Quorvane/DESCRIPTION
	R_LIBS="$(NATIVE)/lib$${R_LIBS:+:$$R_LIBS}" QUORVANE_TESTS=all \
	  $(STEP) r-test-native tools/test-files.sh $(LOGS)/r-test-native $(TEST_JOBS) 'driver|variants|module'

# The exported R functions fuzzed, a call a child process (a small run;
# `Rscript tests/memory/fuzz_functions.R 2000` for a long one).
fuzz-functions: $(LIB)/Quorvane/DESCRIPTION
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(STEP) fuzz-functions \
	  $(RSCRIPT) tests/memory/fuzz_functions.R 80 1 60

document:
	$(RSCRIPT) tools/document.R

arithmetic-bits:
	$(RSCRIPT) tools/arithmetic-bits.R

check-docs:
	$(STEP) check-docs tools/check-docs.sh

# The testthat suite has run above: R CMD check runs everything else, on
# the install above and its log (--install=check:), not a build of its
# own. The vignette ran in R CMD build, and runs again in the site;
# R CMD check checks the built one and its sources, but neither rebuilds
# it nor runs its code a third time.
check: $(TARBALL) $(LIB)/Quorvane/DESCRIPTION
	rm -rf $(BUILD)/Quorvane.Rcheck
	$(STEP) check sh -c 'cd $(BUILD) && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
	  _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false $(R) CMD check --as-cran --no-manual --no-tests \
	  --no-build-vignettes --no-vignettes \
	  --install=check:$(abspath $(LOGS))/install.log --library=$(LIB) \
	  $(notdir $(TARBALL)) && cd .. && tools/check-status.sh $(BUILD)/Quorvane.Rcheck/00check.log'

bench: install
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/bench.R
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/threads.R
	R_LIBS="$(LIB)$${R_LIBS:+:$$R_LIBS}" $(RSCRIPT) bench/interrupt_latency.R

clean:
	rm -rf $(BUILD)

# Sanitizers (ASan, UBSan): the C++ unit tests, and against the sanitized
# install the testthat suite's fast tier, gctorture and the fuzz test,
# side by side (tools/check-memory.sh).
check-memory: memory-cpp memory-testthat memory-gctorture memory-fuzz

memory-cpp:
	$(STEP) memory-cpp tools/check-memory.sh cpp

memory-testthat memory-gctorture memory-fuzz: memory-%: setup-test $(BUILD)/asan/lib/Quorvane/DESCRIPTION
	$(STEP) memory-$* tools/check-memory.sh $*

# valgrind memcheck over the testthat suite (too slow for CI).
valgrind: install setup-test
	tools/valgrind.sh $(LIB)
