# Compiler flags for the sanitizer build (used through R_MAKEVARS_USER).
# Undefined behaviour is fatal (-fno-sanitize-recover): UBSan writes its report
# to standard error only, so a report from a child R process would otherwise
# go unnoticed; an abort fails the test that caused it. Casts of doubles
# outside the range of the target integer type are checked too.
SAN = -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow
CFLAGS = -g -O1 -fno-omit-frame-pointer $(SAN)
CXXFLAGS = -g -O1 -fno-omit-frame-pointer $(SAN) -fno-sanitize=vptr
CXX11FLAGS = $(CXXFLAGS)
CXX14FLAGS = $(CXXFLAGS)
CXX17FLAGS = $(CXXFLAGS)
LDFLAGS = $(SAN)
