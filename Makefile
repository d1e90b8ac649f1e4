# make demo  : install what is missing, build and install the package, run the demonstration
# make test  : the same setup, then the whole test suite
# make check : R CMD build (with the vignette) + R CMD check --as-cran on the tarball, no network
# make sanitize : the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# make valgrind : the test suite under valgrind's memcheck (about 15 minutes)

LIB := $(CURDIR)/.lib
R_ENV := R_LIBS="$(LIB):$${R_LIBS:-}"

.PHONY: deps install demo test check sanitize valgrind clean

deps:
	bash tools/install_deps.sh

install: deps
	mkdir -p $(LIB)
	$(R_ENV) R CMD INSTALL --preclean --no-multiarch -l $(LIB) .

demo: install
	$(R_ENV) Rscript tools/demo.R

test: install
	$(R_ENV) OMP_THREAD_LIMIT=2 Rscript tools/run_tests.R $(LIB)

check:
	bash tools/install_deps.sh --check
	rm -rf lumora_*.tar.gz lumora.Rcheck
	R CMD build .
	_R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false OMP_THREAD_LIMIT=2 \
		R CMD check --as-cran --no-manual lumora_*.tar.gz

sanitize: deps
	bash tools/sanitize.sh

valgrind: deps
	bash tools/valgrind.sh

clean:
	rm -rf $(LIB) .lib-sanitize lumora_*.tar.gz lumora.Rcheck
	find src -name '*.o' -o -name '*.so' | xargs rm -f
