// Reading the arguments of a routine and the messages about them: what every
// layer above shares, independent of how the routines are registered.
#ifndef LUMORA_ARGUMENTS_H
#define LUMORA_ARGUMENTS_H

#include <Rcpp.h>

#include <string>

// Text of a string element in the session's native encoding (NA reads "NA").
std::string native_text(SEXP element);

// First element of a kernel- or method-name vector, as native text. An empty vector gets
// Rcpp's bounds warning (index 0, size 0) and then the error `empty_message`;
// nothing past the end is read.
std::string first_name(const Rcpp::CharacterVector& names, const char* empty_message);

const char* const empty_kernel_message = "No kernel name given: the kernel vector is empty.";

#endif
