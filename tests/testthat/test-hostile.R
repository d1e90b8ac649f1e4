# Hostile arguments: every routine, every argument position, a table of bad
# values. Each call must end in a value or an R error; a crash or a hang of
# the R process is a failure of the case that caused it. The calls run in a
# child R process, so that a crash ends that process and not the suite; with
# LUMORA_SWEEP_IN_PROCESS set (tools/valgrind.sh) they run in this process, so
# that a memory checker watching it sees them.

# ---- Running a table of calls -------------------------------------------------

# One case is list(label, routine, args). Its outcome is list(status = "value",
# value) or list(status = "error", message, class), with the warnings raised
# on the way; "crash" and "hang" are recorded by the parent.
case_runner <- c(
  "run_case <- function(cs) {",
  "  warns <- character()",
  "  call <- function() do.call(.Call, c(list(cs$routine), cs$args, PACKAGE = 'lumora'), quote = TRUE)",
  "  run <- if (isTRUE(cs$warn_as_error)) {",
  "    old <- options(warn = 2)",
  "    on.exit(options(old))",
  "    call",
  "  } else function() withCallingHandlers(call(), warning = function(w) {",
  "    warns <<- c(warns, conditionMessage(w))",
  "    invokeRestart('muffleWarning')",
  "  })",
  "  out <- tryCatch(list(status = 'value', value = run()),",
  "                  error = function(e) list(status = 'error', message = conditionMessage(e), class = class(e)))",
  "  out$warnings <- warns",
  "  out",
  "}")

read_outcomes <- function(path) {
  got <- list()
  if (!file.exists(path)) return(got)
  con <- file(path, "rb")
  on.exit(close(con))
  repeat {
    x <- tryCatch(unserialize(con), error = function(e) NULL)
    if (is.null(x)) break
    got[[length(got) + 1]] <- x
  }
  got
}

# Runs the cases in a fresh R process; after a crash or a hang it records the
# case that was running and starts a new process at the next one.
run_cases <- function(cases, env = character(), timeout = 300) {
  strip <- lapply(cases, function(cs) cs[intersect(names(cs), c("label", "routine", "args", "warn_as_error"))])
  if (nzchar(Sys.getenv("LUMORA_SWEEP_IN_PROCESS"))) {
    run_case <- NULL
    eval(parse(text = case_runner))
    return(lapply(strip, run_case))
  }
  dir <- tempfile("sweep")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(strip, file.path(dir, "cases.rds"))
  script <- file.path(dir, "run.R")
  writeLines(c(
    "args <- commandArgs(trailingOnly = TRUE)",
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(lumora))",
    case_runner,
    "cases <- readRDS(file.path(args[1], 'cases.rds'))",
    "con <- file(file.path(args[1], 'outcomes'), open = 'ab')",
    "for (k in seq.int(as.integer(args[2]), length(cases))) {",
    "  writeLines(as.character(k), file.path(args[1], 'progress'))",
    "  serialize(list(k = k, out = run_case(cases[[k]])), con)",
    "  flush(con)",
    "}",
    "close(con)"), script)
  scale <- as.numeric(Sys.getenv("LUMORA_TIMEOUT_SCALE", "1"))
  outcomes <- vector("list", length(cases))
  start <- 1L
  while (start <= length(cases)) {
    status <- suppressWarnings(system2(
      file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), shQuote(dir), start),
      env = env, stdout = FALSE, stderr = file.path(dir, "stderr"), timeout = timeout * scale))
    for (g in read_outcomes(file.path(dir, "outcomes"))) outcomes[[g$k]] <- g$out
    unlink(file.path(dir, "outcomes"))
    if (identical(status, 0L)) break
    k <- if (file.exists(file.path(dir, "progress")))
      as.integer(readLines(file.path(dir, "progress"))) else start
    err <- readLines(file.path(dir, "stderr"))
    key <- grep("caught|cause |runtime error:|AddressSanitizer", err, value = TRUE)
    outcomes[[k]] <- list(status = if (identical(status, 124L)) "hang" else "crash",
                          message = paste(c(utils::head(key, 3), utils::tail(err, 3)), collapse = " | "))
    start <- k + 1L
  }
  outcomes
}

# ---- Expected outcomes ----------------------------------------------------------

# A check takes the outcome and a lookup of other outcomes by label, and
# returns NULL when the outcome is right, else what is wrong.
short <- function(s) substr(iconv(s, "", "ASCII", sub = "byte"), 1, 90)
describe <- function(o) {
  if (is.null(o)) return("no outcome")
  switch(o$status,
    value = paste("value", paste(format(utils::head(unlist(o$value), 4)), collapse = " ")),
    error = paste("error:", short(o$message)),
    paste(o$status, o$message))
}

check_error <- function(message, class1 = "Rcpp::exception", warning = NULL) {
  force(message); force(class1); force(warning)
  function(o, get) {
    if (!identical(o$status, "error")) return(paste("expected error", substr(message, 1, 60), "got", describe(o)))
    if (!identical(o$message, message)) return(paste("message:", short(o$message)))
    if (!identical(o$class, c(class1, "C++Error", "error", "condition")))
      return(paste("class:", paste(o$class, collapse = " ")))
    if (!is.null(warning) && !warning %in% o$warnings) return("bounds warning missing")
    NULL
  }
}

check_value <- function(ok, what = "value") {
  force(ok); force(what)
  function(o, get) {
    if (!identical(o$status, "value")) return(paste("expected", what, "got", describe(o)))
    if (!isTRUE(ok(o$value))) return(paste("wrong", what, "got", describe(o)))
    NULL
  }
}

# The outcome equals that of the case `label` (values within `tolerance`
# relative difference, 0 for bit for bit).
check_same <- function(label, tolerance = 0) {
  force(label); force(tolerance)
  function(o, get) {
    ref <- get(label)
    if (!identical(o$status, ref$status)) return(paste(describe(o), "but", label, "gave", describe(ref)))
    same <- if (o$status == "error") identical(o$message, ref$message)
            else if (tolerance == 0) identical(o$value, ref$value)
            else isTRUE(all.equal(o$value, ref$value, tolerance = tolerance))
    if (!same) return(paste(describe(o), "differs from", label, describe(ref)))
    NULL
  }
}

all_checks <- function(...) {
  checks <- list(...)
  function(o, get) {
    for (ch in checks) if (!is.null(msg <- ch(o, get))) return(msg)
    NULL
  }
}

# ---- Rcpp's argument conversions, from their rules --------------------------------

atomic5 <- c("logical", "integer", "double", "complex", "raw")
as_double_keep_dim <- function(v) {
  d <- dim(v)
  v <- suppressWarnings(as.double(unclass(v)))
  if (!is.null(d)) dim(v) <- d
  v
}
fails <- function(fmt, ...) list(ok = FALSE, message = sprintf(fmt, ...))
gives <- function(value) list(ok = TRUE, value = value)

# What an argument of the given kind becomes: list(ok = TRUE, value) with the
# value the routine sees, or list(ok = FALSE, message) with Rcpp's error. R's
# length() and typeof() are the Rf_length() and type names that Rcpp reports.
convert_arg <- function(kind, v) {
  switch(kind,
    int = , dbl = {
      if (length(v) != 1) return(fails("Expecting a single value: [extent=%d].", length(v)))
      if (!typeof(v) %in% atomic5)
        return(fails("Not compatible with requested type: [type=%s; target=%s].", typeof(v),
                     if (kind == "int") "integer" else "double"))
      gives(suppressWarnings(if (kind == "int") as.integer(unclass(v)) else as.double(unclass(v))))
    },
    num = {
      if (!typeof(v) %in% atomic5)
        return(fails("Not compatible with requested type: [type=%s; target=double].", typeof(v)))
      gives(if (is.double(v)) v else as_double_keep_dim(v))
    },
    chr = , chr1 = {
      if (is.character(v)) s <- v
      else if (is.symbol(v)) s <- as.character(v)
      else if (typeof(v) %in% atomic5) s <- as.character(v)   # dispatches: factors give labels
      else return(fails("Not compatible with STRSXP: [type=%s].", typeof(v)))
      if (kind == "chr1" && length(s) != 1)
        return(fails("Expecting a single string value: [type=character; extent=%d].", length(s)))
      gives(s)
    },
    grid = {
      # A matrix is read as a numeric matrix, anything else as a numeric vector.
      convert_arg("num", v)
    },
    points = {
      # A matrix is read as a numeric matrix; a logical, integer or double
      # vector that is not a factor as a numeric vector; anything else gives NULL.
      if (is.matrix(v)) return(convert_arg("num", v))
      if (typeof(v) %in% c("logical", "integer", "double") && !is.factor(v)) return(gives(as_double_keep_dim(v)))
      gives(NULL)
    })
}

bounds_warning <- "subscript out of bounds (index 0 >= vector size 0)"
empty_kernel <- "No kernel name given: the kernel vector is empty."
unsupported <- function(name) paste0("Unsupported kernel type: ", name)
scv_only <- "h.scv currently supports only kernel = \"gaussian\"."
method_message <- "Method not supported."
pow_syntax <- "Pow kernel must be written \"pow(s,t)\", e.g. \"pow(2,3)\"."
pow_range <- "Pow kernel requires s > 0 and t >= 0."
fixed_kernels <- c("gaussian", "silverman", "epanechnikov", "uniform", "triangular", "triweight",
                   "tricube", "biweight", "cosine", "logistic")
methods <- c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")

# Outcome of a converted name vector in a routine: the first element is the
# name (NA reads "NA"); an empty vector warns like Rcpp's element access and
# fails. hos takes exactly one string, so it never sees an empty vector here.
name_check <- function(names, role) {
  if (length(names) == 0)
    return(check_error(if (role == "method") method_message else empty_kernel, warning = bounds_warning))
  name <- if (is.na(names[1])) "NA" else names[1]
  if (role == "method") return(if (name %in% methods) NULL else check_error(method_message))
  if (role == "scv") return(if (name == "gaussian") NULL else check_error(scv_only))
  if (name %in% fixed_kernels) NULL else check_error(unsupported(name))
}

# ---- The routines ----------------------------------------------------------------

sample5 <- c(-1.2, -0.3, 0.1, 0.4, 1.5)
criterion_routines <- c(UCV = "h_ucv", BCV1 = "h_bcv_1", BCV2 = "h_bcv_2", CCV = "h_ccv",
                        MCV = "h_mcv", TCV = "h_tcv")
# For each routine: how each argument is converted, which arguments are
# names, and a call that works, whose arguments are replaced one at a time.
criterion_signature <- list(
  kinds = c("dbl", "chr", "int", "num", "int"),
  roles = c(NA, "kernel", NA, NA, NA), base = list(0.8, "epanechnikov", 0L, sample5, 1L))
routines <- c(list(
  kernel_constants = list(kinds = c("chr", "int"), roles = c("kernel", NA), base = list("epanechnikov", 1L)),
  hos = list(kinds = c("chr1", "int", "int"), roles = c("kernel", NA, NA), base = list("epanechnikov", 1L, 10L)),
  kernel_deriv = list(kinds = c("chr", "num", "int", "int"), roles = c("kernel", NA, NA, NA),
                      base = list("epanechnikov", c(-0.5, 0, 0.7), 1L, 1L)),
  omp_threads = list(kinds = "int", roles = NA, base = list(1L)),
  kernel_conv = list(kinds = c("chr", "num", "int", "int"), roles = c("kernel", NA, NA, NA),
                     base = list("epanechnikov", c(-0.5, 0, 0.7), 1L, 1L))),
  setNames(rep(list(criterion_signature), length(criterion_routines)), criterion_routines),
  list(
  h_scv = list(kinds = c("dbl", "dbl", "chr", "int", "num", "int"), roles = c(NA, NA, "scv", NA, NA, NA),
               base = list(0.8, 0.6, "gaussian", 0L, sample5, 1L)),
  plot_cv = list(kinds = c("chr", "grid", "chr", "int", "num", "int"),
                 roles = c("method", NA, "kernel", NA, NA, NA),
                 base = list("UCV", c(0.5, 1), "epanechnikov", 0L, sample5, 1L)),
  conv2conv = list(kinds = c("points", "int", "int", "chr", "chr", "int"),
                   roles = c(NA, NA, NA, "kernel", "kernel", NA),
                   base = list(0.5, 0L, 0L, "epanechnikov", "epanechnikov", 1L)),
  kdde = list(kinds = c("num", "num", "dbl", "chr", "int", "int"), roles = c(NA, NA, NA, "kernel", NA, NA),
              base = list(c(-0.5, 0.3), sample5, 0.8, "epanechnikov", 1L, 1L))))

# Shape of a value, given the arguments the routine saw.
shape_ok <- function(routine, args) {
  force(routine); force(args)
  function(v) switch(routine,
    kernel_constants = is.double(v) && identical(names(v), c("c", "mu2", "mu4", "R")),
    omp_threads = is.integer(v) && length(v) == 1 && v >= 1,
    kernel_deriv = , kernel_conv = is.double(v) && length(v) == length(args[[2]]) &&
      identical(attributes(v), if (is.null(dim(args[[2]]))) NULL else list(dim = dim(args[[2]]))),
    plot_cv = is.double(v) && length(v) == length(args[[2]]) &&
      identical(attributes(v), if (is.matrix(args[[2]])) list(dim = dim(args[[2]])) else NULL),
    kdde = is.double(v) && length(v) == length(args[[1]]) && is.null(attributes(v)),
    conv2conv = if (is.null(args[[1]])) is.null(v) else is.double(v) && length(v) == length(args[[1]]) &&
      identical(attributes(v), if (is.matrix(args[[1]])) list(dim = dim(args[[1]])) else NULL),
    is.double(v) && length(v) == 1 && is.null(attributes(v)))
}

# ---- Building the tables ------------------------------------------------------------

cases <- list()
add_case <- function(label, routine, args, check, table, warn_as_error = FALSE) {
  if (!is.null(cases[[label]])) stop("duplicate label ", label)
  cases[[label]] <<- list(label = label, routine = paste0("_lumora_Cpp_", routine), args = args,
                          check = check, table = table, warn_as_error = warn_as_error)
  label
}
call_label <- function(routine, args) paste0(routine, "(", paste(vapply(args, function(a)
  substr(paste(deparse(a, width.cutoff = 500L, control = c("keepNA", "showAttributes")), collapse = ""), 1, 60), ""), collapse = ", "), ")")

int_max <- .Machine$integer.max
one_binding <- local({ e <- new.env(); assign("a", 1, envir = e); e })

# Table 1: each routine, each argument position, each bad value. Where the
# conversion succeeds the outcome must equal that of the call given the
# converted value directly; names then meet the name rules.
bad_values <- list(
  "NULL" = NULL, list = list(1), empty_env = new.env(), env_of_one = one_binding,
  closure = function(x) x, builtin = sum, symbol = quote(gaussian),
  factor = factor("b", levels = c("a", "b")), complex = 2 + 1i, raw = as.raw(3),
  logical_na = NA, length_0 = integer(0), length_2 = c(1L, 2L), na_real = NA_real_,
  nan = NaN, inf = Inf, minus_inf = -Inf, zero = 0, minus_one = -1, big = 1e10,
  int_max = int_max, na_string = NA_character_, string = "1",
  matrix_0x3 = matrix(numeric(0), 0, 3), logical_matrix = matrix(c(TRUE, NA, FALSE, TRUE), 2))

for (nm in names(routines)) {
  sig <- routines[[nm]]
  for (i in seq_along(sig$kinds)) for (bad in names(bad_values)) {
    v <- bad_values[[bad]]
    args <- sig$base
    args[i] <- list(v)
    conv <- convert_arg(sig$kinds[i], v)
    label <- sprintf("%s arg %d = %s", nm, i, bad)
    if (!conv$ok) {
      add_case(label, nm, args, check_error(conv$message, "Rcpp::not_compatible"), "conversion")
      next
    }
    canon <- args
    canon[i] <- list(conv$value)
    name_rule <- if (!is.na(sig$roles[i])) name_check(conv$value, sig$roles[i])
    if (!is.null(name_rule)) {
      add_case(label, nm, args, name_rule, "conversion")
      next
    }
    checks <- list(check_value(shape_ok(nm, canon), "shape"))
    if (!identical(canon, args)) {
      twin <- add_case(paste(label, "(converted)"), nm, canon, checks[[1]], "conversion")
      tolerance <- if (nm %in% c(criterion_routines, "h_scv", "plot_cv")) 1e-12 else 0
      checks <- c(checks, check_same(twin, tolerance))
    }
    add_case(label, nm, args, do.call(all_checks, checks), "conversion")
  }
}

# Table 2: kernel names: unsupported spellings, empty, missing, very long and
# non-ASCII names, and power names at the edges of "pow(" number "," number,
# where the numbers are read as by sscanf's %lf (leading blanks skipped) and
# what follows the second number is not examined.
latin1_name <- "gau\xdfian"
Encoding(latin1_name) <- "latin1"
long_name <- strrep("gaussian", 12500)  # 10^5 characters
name_table <- list(
  list("Gaussian", "unsupported"), list("gaussian ", "unsupported"), list("GAUSSIAN", "unsupported"),
  list("", "unsupported"), list(NA_character_, "unsupported"), list(long_name, "unsupported"),
  list("gau\u00dfian", "unsupported"), list(latin1_name, "unsupported"), list("\u03ba", "unsupported"),
  list("pow", "unsupported"), list("power", "unsupported"), list(" pow(2,3)", "unsupported"),
  list("pow(", "syntax"), list("pow(,)", "syntax"), list("pow(2)", "syntax"), list("pow(a,b)", "syntax"),
  list("pow(2 ,3)", "syntax"), list("pow(2;3)", "syntax"), list(paste0("pow(", long_name, ",2)"), "syntax"),
  list("pow(nan,1)", "range"), list("pow(2,nan)", "range"), list("pow(-0,1)", "range"),
  list("pow(0,1)", "range"), list("pow(2,-1)", "range"), list("pow(-inf,1)", "range"),
  list("pow(1e-400,2)", "range"),  # underflows to 0
  list("pow(2,3)extra", "pow(2,3)"), list("pow( 2, 3)", "pow(2,3)"), list("pow(2.0,3.0)", "pow(2,3)"),
  list("pow(+2,3e0)", "pow(2,3)"), list("pow(0x1p1,3)", "pow(2,3)"), list("pow(2,3", "pow(2,3)"),
  list(paste0("pow(2,3)", long_name), "pow(2,3)"),
  list("pow(2,-0)", "pow(2,0)"),
  # Accepted, with values that overflow or underflow: they must only end.
  list("pow(1e400,2)", "value"), list("pow(inf,2)", "value"), list("pow(2,inf)", "value"),
  list("pow(2,1e300)", "value"), list("pow(1e-320,2)", "value"), list("pow(2,1e-320)", "value"),
  list("pow(1e308,1e308)", "value"), list(paste0("pow(", strrep("9", 1e5), ",2)"), "value"))
reference_names <- c("pow(2,3)", "pow(2,0)")

# Routines that take a kernel name, with the name in position `at`.
name_routines <- list(
  list("kernel_deriv", list(NULL, c(-0.6, 0, 0.3, 1.2), 2L, 1L), 1),
  list("kernel_conv", list(NULL, c(-0.6, 0, 0.3, 1.2), 1L, 1L), 1),
  list("kernel_constants", list(NULL, 2L), 1),
  list("hos", list(NULL, 1L, 50L), 1),
  list("h_bcv_2", list(0.7, NULL, 0L, sample5, 1L), 2),
  list("h_ucv", list(0.7, NULL, 0L, sample5, 1L), 2),
  list("h_scv", list(0.7, 0.5, NULL, 0L, sample5, 1L), 3),
  list("plot_cv", list("MCV", c(0.6, 1.1), NULL, 0L, sample5, 1L), 3),
  list("conv2conv", list(0.4, 0L, 0L, "epanechnikov", NULL, 1L), 5),
  list("conv2conv", list(0.4, 0L, 0L, NULL, "epanechnikov", 1L), 4),
  list("kdde", list(c(-0.6, 0, 0.3), sample5, 0.7, NULL, 0L, 1L), 4))

reference_label <- function(name, routine, at) sprintf("name ref %s in %s arg %d", name, routine, at)

# Grouped by name, so that a power name is prepared once for all routines.
for (row in c(-seq_along(reference_names), seq_along(name_table))) {
  nt <- if (row < 0) list(reference_names[-row], "reference") else name_table[[row]]
  name <- nt[[1]]
  for (nr in name_routines) {
    args <- nr[[2]]
    args[nr[[3]]] <- list(name)
    label <- if (row < 0) reference_label(name, nr[[1]], nr[[3]])
             else sprintf("name %d %s in %s arg %d", row, substr(encodeString(name), 1, 30), nr[[1]], nr[[3]])
    text_name <- if (is.na(name)) "NA" else enc2native(name)
    check <- if (nr[[1]] == "h_scv") check_error(scv_only)
      else switch(nt[[2]],
        unsupported = check_error(unsupported(text_name)),
        syntax = check_error(pow_syntax),
        range = check_error(pow_range),
        value = , reference = check_value(shape_ok(nr[[1]], args)),
        check_same(reference_label(nt[[2]], nr[[1]], nr[[3]])))
    add_case(label, nr[[1]], args, check, "names")
  }
}

# Table 3: kernel functions and density-derivative estimates at hostile
# points and orders. Points: NA, NaN,
# +-Inf, and ordinary points inside and outside the supports.
points9 <- c(NA, NaN, Inf, -Inf, 0, 0.5, -0.5, 1.5, -2.5)
samples <- list(empty = numeric(0), one = 0.3, none_matrix = matrix(numeric(0), 0, 3),
                with_na = c(0.1, NA, 0.5), with_nan = c(0.1, NaN, 0.5), with_inf = c(0.1, Inf, 0.5),
                infinities = c(-Inf, Inf), ties = c(1, 1, 1))
kernel_table <- data.frame(
  name = c(fixed_kernels, "pow(2,3)", "pow(2,0.5)"),
  highest = c(NA, NA, 2, 0, 1, 6, 9, 4, NA, 20, 16, 16),
  compact = c(FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE),
  tabulated = c(rep(FALSE, 9), TRUE, TRUE, TRUE),
  large = c(1e5, int_max, int_max, int_max, int_max, int_max, int_max, int_max, int_max,
            int_max, int_max, int_max),
  stringsAsFactors = FALSE)

for (k in seq_len(nrow(kernel_table))) {
  kt <- kernel_table[k, ]
  orders <- unique(c(-1L, NA, 0L, 1L, if (is.na(kt$highest)) 7L else c(kt$highest, kt$highest + 1L),
                     as.integer(kt$large)))
  for (routine in c("kernel_deriv", "kernel_conv")) {
    conv <- routine == "kernel_conv"
    for (r in orders) {
      rr <- if (is.na(r)) -.Machine$integer.max - 1 else r  # NA reaches the library as INT_MIN
      beyond <- rr < 0 || (!is.na(kt$highest) && rr > kt$highest)
      outside <- if (kt$compact) abs(points9) > (if (conv) 2 else 1) else is.infinite(points9)
      if (!kt$compact && kt$name != "logistic") outside <- rep(FALSE, 9)  # fp gives NaN at +-Inf
      ok <- function(v, beyond, outside, conv, tab) {
        if (!is.double(v) || length(v) != 9 || !is.null(attributes(v))) return(FALSE)
        # Negative orders and orders above the highest give 0 everywhere.
        if (beyond) return(all(v == 0 & !is.na(v)))
        # Outside the support (or at +-Inf) 0; a tabulated convolution gives NaN at NaN.
        all(v[which(outside)] == 0) && (!(conv && tab) || all(is.na(v[1:2])))
      }
      label <- sprintf("%s %s r=%s", routine, kt$name, r)
      add_case(label, routine, list(kt$name, points9, r, 1L), check_value(
        local({ b <- beyond; o <- outside; cv <- conv; tb <- kt$tabulated
                function(v) ok(v, b, o, cv, tb) }), "kernel values"), "kernels")
      if (identical(r, 1L))
        add_case(paste(label, "2 threads"), routine, list(kt$name, points9, r, 2L), check_same(label), "kernels")
    }
    for (shape in list(numeric(0), matrix(numeric(0), 0, 3), matrix(c(NA, 1, Inf, 0), 2)))
      add_case(sprintf("%s %s at %s", routine, kt$name, call_label("", list(shape))), routine,
               list(kt$name, shape, 0L, 1L), check_value(shape_ok(routine, list(NULL, shape))), "kernels")
  }
  # Estimates: a point that is not a number gives NA or NaN, a point at
  # +-Inf gives 0; an order past the highest gives a zero sum, so 0 at every
  # finite point while n h^(r+1) is not 0 (0.8^(r+1) underflows at r = INT_MAX).
  for (r in orders) for (h in list(0.8, 0, -1, NaN, Inf)) {
    rr <- if (is.na(r)) -.Machine$integer.max - 1 else r
    beyond <- rr < 0 || (!is.na(kt$highest) && rr > kt$highest)
    add_case(sprintf("kdde %s r=%s h=%s", kt$name, r, h), "kdde", list(points9, sample5, h, kt$name, r, 1L),
             check_value(local({ zero <- beyond && identical(h, 0.8) && rr < int_max; function(v)
               is.double(v) && length(v) == 9 && all(is.na(v[1:2])) && all(v[3:4] == 0) &&
                 (!zero || all(v[-(1:4)] == 0)) })), "kernels")
  }
  for (s in c("empty", "one", "with_na", "infinities"))
    add_case(sprintf("kdde %s x=%s", kt$name, s), "kdde", list(points9, samples[[s]], 0.8, kt$name, 1L, 1L),
             check_value(function(v) is.double(v) && length(v) == 9 && all(is.na(v[1:2])) && all(v[3:4] == 0)),
             "kernels")
  # Constants: orders outside the range give R = 0 for kernels with a highest
  # order and for negative orders of all but the Gaussian, Silverman and cosine.
  for (r in orders) {
    rr <- if (is.na(r)) -.Machine$integer.max - 1 else r
    zero_R <- !is.na(kt$highest) && (rr < 0 || rr > kt$highest)
    add_case(sprintf("constants %s r=%s", kt$name, r), "kernel_constants", list(kt$name, r),
             check_value(local({ z <- zero_R; function(v) is.double(v) && length(v) == 4 && (!z || v[["R"]] == 0) })),
             "kernels")
  }
  # Reference bandwidth: n = 0 gives +Inf, a negative n NaN (n^(-1/(2r+5))).
  for (n in list(0L, -1L, NA_integer_, 1L, int_max)) {
    expect_v <- if (identical(n, 0L)) function(v) identical(v, Inf)
                else if (is.na(n) || n < 0) function(v) is.nan(v)
                else function(v) is.double(v) && length(v) == 1
    add_case(sprintf("hos %s n=%s", kt$name, n), "hos", list(kt$name, 0L, n), check_value(expect_v), "kernels")
  }
}
add_case("constants silverman r=NA is 3 sqrt 2 / 16", "kernel_constants", list("silverman", NA_integer_),
         check_value(function(v) isTRUE(all.equal(v[["R"]], 3 * sqrt(2) / 16, tolerance = 1e-15))), "kernels")

# Table 4: criteria with hostile samples, bandwidths, orders and thread
# requests, for every kernel. Too few observations give NaN; a missing
# observation or bandwidth gives NA or NaN; an order whose derived order
# exceeds the int range gives NaN; the value does not depend on the request.
# A missing observation reaches the kernel functions as NaN; a kernel function
# past its highest order is 0 even there, so only kernels whose orders used
# stay in range are sure to give NA.
sample_expect <- list(empty = is.nan, one = is.nan, none_matrix = is.nan, with_na = is.na, with_nan = is.na)
na_propagates <- c("gaussian", "silverman", "cosine", "logistic", "pow(2,3)", "pow(2,0.5)")
bandwidths <- list(zero = 0, negative = -1, inf = Inf, minus_inf = -Inf, nan = NaN, na = NA_real_)
requests <- list(zero = 0L, negative = -1L, na = NA_integer_, huge = 100000L, int_max = int_max)
length1 <- function(v) is.double(v) && length(v) == 1 && is.null(attributes(v))

for (k in c(fixed_kernels, "pow(2,3)", "pow(2,0.5)")) for (method in c(names(criterion_routines), "SCV")) {
  if (method == "SCV" && k != "gaussian") next
  routine <- if (method == "SCV") "h_scv" else criterion_routines[[method]]
  make <- function(h, r, x, threads) if (method == "SCV") list(h, 0.6, k, r, x, threads) else list(h, k, r, x, threads)
  tag <- sprintf("%s %s", method, k)
  base <- add_case(paste(tag, "base"), routine, make(0.8, 1L, sample5, 1L), check_value(length1), "criteria")
  for (s in names(samples))
    add_case(sprintf("%s x=%s", tag, s), routine, make(0.8, 1L, samples[[s]], 1L),
             check_value(if (is.null(sample_expect[[s]]) || (s %in% c("with_na", "with_nan") && !k %in% na_propagates))
                           length1 else sample_expect[[s]]), "criteria")
  for (b in names(bandwidths))
    add_case(sprintf("%s h=%s", tag, b), routine, make(bandwidths[[b]], 1L, sample5, 1L),
             check_value(if (is.na(bandwidths[[b]])) is.na else length1), "criteria")
  for (r in list(-1L, NA_integer_, int_max))
    add_case(sprintf("%s r=%s", tag, r), routine, make(0.8, r, sample5, 1L),
             check_value(if (identical(r, int_max)) is.nan else length1), "criteria")
  if (k %in% c("gaussian", "logistic", "pow(2,0.5)")) for (q in names(requests))
    add_case(sprintf("%s threads=%s", tag, q), routine, make(0.8, 1L, sample5, requests[[q]]),
             check_same(base, tolerance = 1e-13), "criteria")
  if (method == "SCV") for (g in names(bandwidths))
    add_case(sprintf("%s g=%s", tag, g), routine, list(0.8, bandwidths[[g]], k, 1L, sample5, 1L),
             check_value(if (is.na(bandwidths[[g]])) is.na else length1), "criteria")
}

# Table 5: criterion curves. Wrong method spellings fail; an empty grid calls
# no criterion; each value at a hostile bandwidth is the criterion at it.
for (m in list("ucv", "Ucv", "BCV", "BCV3", " UCV", "UCV ", "", NA_character_, long_name, "\u00dcCV"))
  add_case(sprintf("curve method %s", substr(encodeString(m), 1, 20)), "plot_cv",
           list(m, c(0.5, 1), "gaussian", 0L, sample5, 1L), check_error(method_message), "curves")
add_case("curve method character(0)", "plot_cv", list(character(0), c(0.5, 1), "gaussian", 0L, sample5, 1L),
         check_error(method_message, warning = bounds_warning), "curves")
add_case("curve method c(UCV, foo)", "plot_cv", list(c("UCV", "foo"), 0.5, "gaussian", 0L, sample5, 1L),
         check_same("curve UCV at 0.5"), "curves")
hostile_grid <- c(NA, NaN, Inf, -Inf, 0, -1, 0.5)
for (method in methods) {
  k <- "gaussian"
  for (empty in list(numeric(0), matrix(numeric(0), 0, 3), matrix(numeric(0), 2, 0)))
    add_case(sprintf("curve %s empty %s", method, call_label("", list(empty))), "plot_cv",
             list(method, empty, "no such kernel", 0L, sample5, 1L),
             check_value(local({ e <- empty; function(v) identical(v, e + 0) })), "curves")
  add_case(sprintf("curve %s hostile grid", method), "plot_cv", list(method, hostile_grid, k, 1L, sample5, 1L),
           local({ m <- method; function(o, get) {
             if (!identical(o$status, "value")) return(describe(o))
             ref <- vapply(seq_along(hostile_grid), function(i) {
               p <- get(sprintf("curve %s point %d", m, i))
               if (identical(p$status, "value")) p$value else NA_real_ }, 0)
             if (!isTRUE(all.equal(o$value, ref, tolerance = 1e-14))) return(paste("curve", describe(o)))
             NULL } }), "curves")
  # The pilot of SCV is 0.9266 s n^(-2/13), s the sample standard deviation.
  g <- 0.9266 * sd(sample5) * length(sample5)^(-2 / 13)
  for (i in seq_along(hostile_grid))
    add_case(sprintf("curve %s point %d", method, i),
             if (method == "SCV") "h_scv" else criterion_routines[[method]],
             if (method == "SCV") list(hostile_grid[i], g, k, 1L, sample5, 1L)
             else list(hostile_grid[i], k, 1L, sample5, 1L), check_value(function(v) length(v) == 1), "curves")
  for (s in c("empty", "one", "with_na"))
    add_case(sprintf("curve %s x=%s", method, s), "plot_cv", list(method, c(0.5, 1), k, 0L, samples[[s]], 1L),
             check_value(function(v) length(v) == 2 && all(is.na(v))), "curves")
}
add_case("curve UCV at 0.5", "h_ucv", list(0.5, "gaussian", 0L, sample5, 1L), check_value(length1), "curves")

# Table 6: convolutions of convolutions at hostile points and orders. A point
# that is not a number gives NA or NaN; at +-Inf a compact kernel's
# convolution is 0 at every node; orders out of range make C_A or C_B zero.
c2c <- function(points, a = 0L, b = 0L, A = "epanechnikov", B = "biweight")
  list(points, a, b, A, B, 1L)
add_case("conv2conv hostile points", "conv2conv", c2c(c(NA, NaN, Inf, -Inf, 0)),
         check_value(function(v) all(is.na(v[1:2])) && all(v[3:4] == 0) && v[5] > 0), "conv2conv")
for (ab in list(c(-1L, 0L), c(0L, -1L), c(NA, 0L), c(0L, NA), c(int_max, 0L), c(0L, int_max), c(3L, 0L)))
  add_case(sprintf("conv2conv orders %s", paste(ab, collapse = ",")), "conv2conv", c2c(c(0, 0.5), ab[1], ab[2]),
           check_value(function(v) identical(v, c(0, 0))), "conv2conv")
for (p in list("1", factor(1), list(1), 1i, as.raw(1), NULL, new.env(), sum, quote(x)))
  add_case(sprintf("conv2conv points %s", typeof(p)), "conv2conv", c2c(p),
           check_value(is.null, "NULL"), "conv2conv")
add_case("conv2conv bad name before non-numeric points", "conv2conv", c2c("1", B = "pow(0,1)"),
         check_error(pow_range), "conv2conv")
add_case("conv2conv character matrix", "conv2conv", c2c(matrix("1", 1, 1)),
         check_error("Not compatible with requested type: [type=character; target=double].",
                     "Rcpp::not_compatible"), "conv2conv")
add_case("conv2conv gaussian hostile points", "conv2conv", c2c(c(NA, Inf, -Inf), A = "gaussian", B = "logistic"),
         check_value(function(v) is.na(v[1]) && all(v[2:3] == 0)), "conv2conv")

# Table 7: warnings turned into errors (options(warn = 2)) while a routine
# runs: in a conversion, in the bounds warning of an empty name and in the
# Beta function of an extreme power kernel. Each call ends in R's error, and
# the next call of the routine is unharmed.
check_r_error <- function(message) {
  force(message)
  function(o, get) {
    if (identical(o$status, "error") && identical(o$message, paste("(converted from warning)", message))) NULL
    else paste("expected the converted warning, got", describe(o))
  }
}
warned <- list(
  list("omp_threads", list(2 + 1i), "imaginary parts discarded in coercion", list(2L)),
  list("kernel_deriv", list("epanechnikov", 0.5, 1e10, 1L), "NAs introduced by coercion to integer range",
       list("epanechnikov", 0.5, NA_integer_, 1L)),
  list("h_ucv", list(0.5, "gaussian", 0L, 1:3 + 0i + 1i, 1L), "imaginary parts discarded in coercion",
       list(0.5, "gaussian", 0L, c(1, 2, 3), 1L)),
  list("kernel_conv", list(character(0), 0.5, 0L, 1L), bounds_warning, list("biweight", 0.5, 0L, 1L)),
  list("kernel_constants", list("pow(1e308,1e308)", 0L), "underflow occurred in 'lgammacor'",
       list("pow(2,3)", 0L)))
for (w in warned) {
  label <- sprintf("warn=2 %s", call_label(w[[1]], w[[2]]))
  add_case(label, w[[1]], w[[2]], check_r_error(w[[3]]), "warnings", warn_as_error = TRUE)
  after <- add_case(paste(label, "then"), w[[1]], w[[4]], check_value(shape_ok(w[[1]], w[[4]])), "warnings",
                    warn_as_error = TRUE)
  add_case(paste(label, "reference"), w[[1]], w[[4]], check_same(after), "warnings")
}

# Table 8: the summation engine's routines and its test routines. Every
# argument position takes every bad value, with the algorithm forced to the
# fast path where it has one: each call ends in a value of the routine's
# shape or in an R error. Huge orders end at once: a Gaussian derivative
# past a few hundred is not a number, and the recurrence stops there.
sorted_sample <- sort(c(sample5, 0.25, -0.7))
engine_routines <- list(
  criterion_curve = list("UCV", c(0.5, 1), "gaussian", 1L, sorted_sample, 1L, "fast", 1e-12, NULL),
  pair_sums = list(sorted_sample, 0.8, "gaussian", c("derivative", "convolution"), c(2L, 0L), 0L, 0, 1L,
                   "fast", 1e-12, NULL),
  kdde_engine = list(c(-0.5, 0.3), sorted_sample, 0.8, "gaussian", 1L, 1L, "fast", 1e-12, NULL),
  weighted_criterion_curve = list("TCV", c(0.5, 1), "gaussian", 1L, sorted_sample, 1L, "fast", 1e-12,
                                  list(w = rep(1 / 7, 7), n = 7, scale = 49, diagonal = 0)),
  weighted_pair_sums = list(sorted_sample, 0.8, "biweight", c("derivative", "convolution"), c(2L, 0L), 1L,
                            0.1, 1L, "fast", 1e-12, seq(0.5, 2, length.out = 7)),
  weighted_kdde_engine = list(c(-0.5, 0.3), sorted_sample, 0.8, "gaussian", 1L, 1L, "fast", 1e-12,
                              rep(1 / 7, 7)),
  kdde_orders = list(c(-0.5, 0.3), sorted_sample, 0.8, c(0L, 2L), 1L, "fast", 1e-12, NULL),
  weighted_kdde_orders = list(c(-0.5, 0.3), sorted_sample, 0.8, c(0L, 2L), 1L, "fast", 1e-12,
                              seq(0.5, 2, length.out = 7)),
  polynomial_pair_sums = list(sorted_sample, 0.8, "biweight", c(0L, 1L), c(2L, 0L), -1L, 0, 1L),
  polynomial_kernel_sums = list(sorted_sample, c(-0.5, 0.3), 0.8, "biweight", 1L, 1L),
  thread_count_for = list(2L, 1e6))
engine_shape <- function(routine, args) {
  force(routine); force(args)
  function(v) switch(routine,
    criterion_curve =, weighted_criterion_curve =
      is.double(v) && length(v) == length(args[[2]]) && identical(names(attributes(v)), "fast"),
    pair_sums =, weighted_pair_sums =
      is.list(v) && identical(names(v), c("sums", "bound", "abs_lower", "fast", "route")),
    kdde_engine =, weighted_kdde_engine = is.double(v) && length(v) == length(args[[1]]),
    kdde_orders =, weighted_kdde_orders =
      is.double(v) && identical(dim(v), c(length(args[[1]]), length(args[[4]]))),
    polynomial_pair_sums = is.double(v),
    polynomial_kernel_sums = is.double(v) && length(v) %in% c(0, length(args[[2]])),
    thread_count_for = is.integer(v) && length(v) == 1 && v >= 1)
}
value_or_error <- function(shape) {
  force(shape)
  function(o, get) {
    if (identical(o$status, "error")) return(if (nzchar(o$message)) NULL else "error without a message")
    if (!identical(o$status, "value")) return(describe(o))
    if (!isTRUE(shape(o$value))) return(paste("wrong shape:", describe(o)))
    NULL
  }
}
# The weighted_ rows call the same routines with weights.
for (nm in names(engine_routines)) {
  base <- engine_routines[[nm]]
  routine <- sub("^weighted_", "", nm)
  add_case(paste(nm, "base"), routine, base, check_value(engine_shape(nm, base)), "engine")
  for (i in seq_along(base)) for (bad in names(bad_values)) {
    args <- base
    args[i] <- list(bad_values[[bad]])
    add_case(sprintf("%s arg %d = %s", nm, i, bad), routine, args, value_or_error(engine_shape(nm, args)),
             "engine")
  }
}
for (k in c("gaussian", "biweight", "epanechnikov")) for (a in c("fast", "exact")) {
  add_case(sprintf("kdde_engine %s %s r=INT_MAX", k, a), "kdde_engine",
           list(c(NA, Inf, 0, 0.5), sorted_sample, 0.8, k, int_max, 1L, a, 1e-12, NULL),
           check_value(function(v) is.na(v[1]) && v[2] == 0 && (k != "gaussian" || all(is.nan(v[3:4])))),
           "engine")
  for (m in c("UCV", "BCV2", "TCV"))
    add_case(sprintf("criterion_curve %s %s %s r=INT_MAX", m, k, a), "criterion_curve",
             list(m, 0.5, k, int_max, sorted_sample, 1L, a, 1e-12, NULL), check_value(is.nan), "engine")
}

# ---- Running and checking -----------------------------------------------------------

outcomes <- run_cases(cases, env = "OMP_THREAD_LIMIT=2")
names(outcomes) <- names(cases)
get_outcome <- function(label) outcomes[[label]]

expect_table <- function(table) {
  labels <- names(cases)[vapply(cases, function(cs) cs$table == table, NA)]
  problems <- character()
  for (label in labels) {
    o <- outcomes[[label]]
    msg <- if (is.null(o) || o$status %in% c("crash", "hang")) describe(o)
           else cases[[label]]$check(o, get_outcome)
    if (!is.null(msg)) problems <- c(problems, paste0(label, ": ", msg))
  }
  expect(length(problems) == 0,
         paste(c(sprintf("%d of %d cases in table '%s' went wrong:", length(problems), length(labels), table),
                 utils::head(problems, 25)), collapse = "\n"))
  invisible(labels)
}

test_that("no call crashes or hangs the R process", {
  status <- vapply(outcomes, function(o) if (is.null(o)) "missing" else o$status, "")
  expect_identical(names(status)[!status %in% c("value", "error")], character())
})

test_that("bad values in every argument position end as Rcpp's conversions and the name rules say", {
  expect_table("conversion")
})

test_that("kernel names at the edges of the vocabulary and the power syntax", {
  expect_table("names")
  # A name that is not valid in the native encoding is reported in it.
  row <- which(vapply(name_table, function(nt) identical(Encoding(nt[[1]]), "latin1"), NA))
  o <- outcomes[[sprintf("name %d %s in kernel_deriv arg 1", row, substr(encodeString(latin1_name), 1, 30))]]
  expect_true(validEnc(o$message))
})

test_that("kernel functions, constants and reference bandwidths at hostile points and orders", {
  expect_table("kernels")
})

test_that("criteria with hostile samples, bandwidths, orders and thread requests", {
  expect_table("criteria")
})

test_that("criterion curves with hostile methods, grids and samples", {
  expect_table("curves")
})

test_that("convolutions of convolutions with hostile points and orders", {
  expect_table("conv2conv")
})

test_that("the summation engine's routines end in a value or an R error", {
  expect_table("engine")
})

test_that("warnings turned into errors end the call cleanly", {
  expect_table("warnings")
})

test_that("thread requests far above the processor count are capped and change nothing", {
  x <- seq(-3, 3, length.out = 41)
  calls <- list(
    list("kernel_deriv", list("gaussian", x, 1L, NULL)),
    list("kernel_conv", list("logistic", x, 2L, NULL)),
    list("h_ucv", list(0.7, "biweight", 1L, sample5, NULL)),
    list("h_bcv_1", list(0.7, "cosine", 0L, sample5, NULL)),
    list("h_ccv", list(0.7, "pow(2,3)", 0L, sample5, NULL)),
    list("h_scv", list(0.7, 0.5, "gaussian", 1L, sample5, NULL)),
    list("plot_cv", list("TCV", c(0.6, 0.9), "silverman", 0L, sample5, NULL)),
    list("conv2conv", list(0.3, 0L, 1L, "uniform", "triangular", NULL)),
    list("kdde", list(x, sample5, 0.7, "biweight", 1L, NULL)))
  huge <- list()
  for (cl in calls) for (q in c(1L, 100000L, int_max)) {
    args <- cl[[2]]
    args[length(args)] <- list(q)
    label <- paste(cl[[1]], q)
    huge[[label]] <- list(label = label, routine = paste0("_lumora_Cpp_", cl[[1]]), args = args)
  }
  # Under the stress tests the run time may start what is asked (capped by
  # the library); otherwise the thread limit keeps every team to two.
  got <- run_cases(huge, env = if (stress_tests) "OMP_THREAD_LIMIT=100000" else "OMP_THREAD_LIMIT=2")
  names(got) <- names(huge)
  for (cl in calls) {
    ref <- got[[paste(cl[[1]], 1L)]]
    expect_identical(ref$status, "value", info = cl[[1]])
    for (q in c(100000L, int_max))
      expect_equal(got[[paste(cl[[1]], q)]]$value, ref$value, tolerance = 1e-13, info = paste(cl[[1]], q))
  }
})
