# make demo  : install what is missing, build the package with its vignette, install it into
#              your R library, run the demonstration
# make test  : the same set-up, then the whole test suite (against a build in ./.lib);
#              TESTS=regex runs the test files whose names match (e.g. TESTS='^(?!r-)')
# make install : build with the vignette and install into your R library (as make demo does)
# make check : R CMD build (with the vignette) + R CMD check --as-cran on the tarball, no network
# make sanitize : the test suite under AddressSanitizer and UndefinedBehaviorSanitizer (TESTS= as for make test)
# make valgrind : the test suite under valgrind's memcheck (about 15 minutes)
# make figures : redraw the README's pictures (man/figures/lumora-demo.png, lumora-map.png)

LIB := $(CURDIR)/.lib
R_ENV := R_LIBS="$(LIB):$${R_LIBS:-}"
BUILD := $(CURDIR)/.build

.PHONY: deps install local demo figures test check sanitize valgrind clean

deps:
	bash tools/install_deps.sh

# The package built with its vignette, installed into the first library of
# .libPaths() that you may write to, else your personal library (R_LIBS_USER).
install: deps
	rm -rf $(BUILD) && mkdir -p $(BUILD)
	cd $(BUILD) && R CMD build --no-manual $(CURDIR)
	Rscript tools/install_built.R $(BUILD)/lumora_*.tar.gz

# A build without the vignette in ./.lib, for the tests.
# A "+" recipe shares make's job slots (MAKEFLAGS=-j2) with the make that
# R CMD INSTALL starts.
local:
	mkdir -p $(LIB)
	+$(R_ENV) R CMD INSTALL --preclean --no-multiarch -l $(LIB) .

demo: install
	Rscript tools/demo.R $(BUILD)/lumora-demo.png

figures: local
	$(R_ENV) Rscript tools/demo.R man/figures/lumora-demo.png
	$(R_ENV) Rscript tools/map_figure.R man/figures/lumora-map.png

test:
	bash tools/install_deps.sh --test
	$(MAKE) local
	$(R_ENV) OMP_THREAD_LIMIT=2 LUMORA_TESTS='$(TESTS)' Rscript tools/run_tests.R $(LIB)

check:
	bash tools/install_deps.sh --check
	rm -rf lumora_*.tar.gz lumora.Rcheck
	R CMD build .
	_R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false OMP_THREAD_LIMIT=2 \
		R CMD check --as-cran --no-manual lumora_*.tar.gz

sanitize:
	bash tools/install_deps.sh --test
	+LUMORA_TESTS='$(TESTS)' bash tools/sanitize.sh

valgrind:
	bash tools/install_deps.sh --test
	bash tools/valgrind.sh

clean:
	rm -rf $(LIB) $(BUILD) .lib-sanitize lumora_*.tar.gz lumora.Rcheck
	find src -name '*.o' -o -name '*.so' | xargs rm -f
