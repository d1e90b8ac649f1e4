# The folder-level include graph of src/, checked against the layers of
# docs/architecture.md:
#   Rscript tools/include_graph.R [src]
# Prints every folder's includes of other folders (with the number of
# #include lines behind each edge) and the files behind any edge that goes
# to a higher layer; exits with status 1 when a folder includes from a higher
# layer or when the folders' includes form a cycle, 0 otherwise.

layers <- c("base", "kernels", "sums", "criteria", "interface")

args <- commandArgs(trailingOnly = TRUE)
src <- if (length(args) >= 1) args[1] else "src"
files <- list.files(src, pattern = "\\.(c|cc|cpp|h|hpp)$", recursive = TRUE)

# A file at the top of src/ (init.cpp, the registration with R, where R
# looks for a package's sources) belongs to the interface layer.
folder_of <- function(path) {
  parts <- strsplit(path, "/", fixed = TRUE)[[1]]
  if (length(parts) == 1) "interface" else parts[1]
}

edges <- data.frame(from = character(), to = character(), file = character(),
                    stringsAsFactors = FALSE)
for (f in files) {
  lines <- readLines(file.path(src, f), warn = FALSE)
  included <- sub('^\\s*#\\s*include\\s*"([^"]+)".*$', "\\1",
                  grep('^\\s*#\\s*include\\s*"', lines, value = TRUE))
  # Quoted includes name a path from src/ (PKG_CPPFLAGS = -I.); a bare name
  # is a file of the including folder.
  to <- vapply(included, function(p) if (grepl("/", p, fixed = TRUE)) folder_of(p) else folder_of(f),
               character(1), USE.NAMES = FALSE)
  if (length(to) > 0)
    edges <- rbind(edges, data.frame(from = folder_of(f), to = to, file = f,
                                     stringsAsFactors = FALSE))
}

folders <- sort(unique(c(vapply(files, folder_of, character(1)), edges$to)))
unknown <- setdiff(folders, layers)
rank <- setNames(match(folders, layers), folders)

between <- edges[edges$from != edges$to, , drop = FALSE]
cat("Layers, lowest first:", paste(layers, collapse = " < "), "\n\n")
cat("Folder includes (folder -> folder it includes: #include lines)\n")
shown_order <- c(layers[layers %in% folders], setdiff(folders, layers))
for (from in shown_order) {
  out <- between[between$from == from, , drop = FALSE]
  counts <- table(factor(out$to, levels = shown_order))
  counts <- counts[counts > 0]
  shown <- if (length(counts) == 0) "(nothing outside itself)" else
    paste(sprintf("%s (%d)", names(counts), as.integer(counts)), collapse = ", ")
  cat(sprintf("  %-10s -> %s\n", from, shown))
}

failed <- FALSE
if (length(unknown) > 0) {
  cat("\nFolders without a layer:", paste(unknown, collapse = ", "), "\n")
  failed <- TRUE
}

upward <- between[!is.na(rank[between$from]) & !is.na(rank[between$to]) &
                    rank[between$to] > rank[between$from], , drop = FALSE]
if (nrow(upward) > 0) {
  cat("\nIncludes from a higher layer:\n")
  for (i in seq_len(nrow(upward)))
    cat(sprintf("  %s (%s) includes from %s\n", upward$file[i], upward$from[i], upward$to[i]))
  failed <- TRUE
}

# Cycles among folders, whatever their layers: depth-first search.
adjacency <- split(between$to, between$from)
state <- setNames(rep(0L, length(folders)), folders) # 0 new, 1 on the path, 2 done
cycle <- NULL
visit <- function(node, path) {
  state[node] <<- 1L
  for (next_node in unique(adjacency[[node]])) {
    if (!is.null(cycle)) return()
    if (state[next_node] == 1L) {
      cycle <<- c(path[seq(match(next_node, path), length(path))], next_node)
      return()
    }
    if (state[next_node] == 0L) visit(next_node, c(path, next_node))
  }
  state[node] <<- 2L
}
for (node in folders) if (is.null(cycle) && state[node] == 0L) visit(node, node)
if (!is.null(cycle)) {
  cat("\nCycle among folders:", paste(cycle, collapse = " -> "), "\n")
  failed <- TRUE
}

cat(if (failed) "\nFAILED: the layers are not respected.\n" else
  "\nOK: every folder includes only from its own or lower layers; no cycles.\n")
quit(status = if (failed) 1L else 0L)
