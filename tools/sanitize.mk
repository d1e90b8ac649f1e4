# Compiler flags for the sanitizer build (used through R_MAKEVARS_USER).
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr
CXX14FLAGS = $(CXXFLAGS)
LDFLAGS = -fsanitize=address,undefined
