#include <Rcpp.h>

#include "base/arguments.h"

std::string native_text(SEXP element)
{
    // A name marked latin1 or UTF-8 is translated into the session's encoding,
    // so that a message quoting it is a valid string there; bytes stay bytes.
    if (Rf_getCharCE(element) == CE_BYTES) return CHAR(element);
    return Rf_translateChar(element);
}

std::string first_name(const Rcpp::CharacterVector& names, const char* empty_message)
{
    if (names.size() == 0) {
        // The same warning as Rcpp's element access, raised through R's own
        // warning() so that a handler that turns it into an error unwinds the
        // C++ frames cleanly instead of jumping over them.
        Rcpp::Function warning("warning");
        warning("subscript out of bounds (index 0 >= vector size 0)", Rcpp::Named("call.") = false);
        Rcpp::stop(empty_message);
    }
    return native_text(STRING_ELT(names, 0));
}
