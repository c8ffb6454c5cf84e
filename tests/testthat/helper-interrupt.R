# The user-interrupt tests: a child R process runs a long native pass and
# is sent SIGINT once it shows it is under way. A fixed delay before the
# signal is not enough: under the sanitizers or valgrind the child's
# start-up and set-up can outlast any delay, and a signal that reaches R
# before the pass starts tests nothing.

# Runs `child` (a function of one argument, `mark`, evaluated in the global
# environment) in a child Rscript with the package loaded from this
# process's library, sends it SIGINT once for each element of `ready`, and
# waits for it to end. `ready[[i]]` is a function of the child (a list of
# `err()`, its error output so far, and `marked(name)`, whether the child
# has called `mark(name)`) that is polled until it is TRUE, for at most
# `timeout` seconds a signal. Returns the child's value (`result`), its
# error output (`err`), the seconds each signal waited for its readiness
# (`waited`), when each was sent (`signalled`) and the seconds from the
# start to the child's end (`took`).
# A child that is not ready in time, or ends without a value, is an error
# that shows its error output. Skips where there are no signals.
interrupt_child <- function(child, ready, timeout = 300) {
  testthat::skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  files <- c(job = "job.rds", out = "out.rds", pid = "pid", err = "err", status = "status")
  files[] <- file.path(dir, files)
  child_pid <- function() {
    if (!file.exists(files[["pid"]])) return(NA_integer_)
    suppressWarnings(as.integer(readLines(files[["pid"]], warn = FALSE)[1]))
  }
  on.exit({
    # A child that did not end is not left behind; its shell writes the
    # status once it is gone.
    if (!is.na(child_pid()) && !file.exists(files[["status"]])) {
      tools::pskill(child_pid(), tools::SIGKILL)
      for (k in 1:100) if (!file.exists(files[["status"]])) Sys.sleep(0.05)
    }
    unlink(dir, recursive = TRUE)
  })
  environment(child) <- globalenv()
  saveRDS(list(child = child, libs = .libPaths(), dir = dir, files = files), files[["job"]])
  expr <- paste(
    "j <- readRDS(commandArgs(TRUE)[1]); .libPaths(c(j$libs, .libPaths()))",
    "suppressPackageStartupMessages(library(Tavrolin))",
    "writeLines(as.character(Sys.getpid()), j$files[['pid']])",
    "mark <- function(name) writeLines('', file.path(j$dir, name))",
    "saveRDS(j$child(mark), j$files[['out']])", sep = "; ")
  cmd <- sprintf("%s --vanilla -e %s %s 2> %s; echo $? > %s",
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(expr),
                 shQuote(files[["job"]]), shQuote(files[["err"]]), shQuote(files[["status"]]))
  started <- Sys.time()
  system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  state <- list(err = function() {
    if (!file.exists(files[["err"]])) return("")
    paste(readLines(files[["err"]], warn = FALSE), collapse = "\n")
  }, marked = function(name) file.exists(file.path(dir, name)))
  ended <- function() file.exists(files[["status"]])
  # Polls `done()` every 50 ms until it holds, the child ends or `timeout`
  # seconds pass; returns whether it held.
  poll <- function(done) {
    limit <- Sys.time() + timeout
    while (!done()) {
      if (ended() || Sys.time() > limit) return(done())
      Sys.sleep(0.05)
    }
    TRUE
  }
  waited <- numeric()
  signalled <- .POSIXct(numeric())
  for (i in seq_along(ready)) {
    since <- Sys.time()
    if (!poll(function() !is.na(child_pid()) && ready[[i]](state)))
      stop(sprintf("the child %s signal %d; its error output:\n%s",
                   if (ended()) "ended before it was ready for" else
                     sprintf("was not ready after %.0f s for", timeout), i, state$err()),
           call. = FALSE)
    signalled[i] <- Sys.time()
    waited[i] <- as.numeric(difftime(signalled[i], since, units = "secs"))
    tools::pskill(child_pid(), tools::SIGINT)
  }
  if (!poll(ended) || !file.exists(files[["out"]]))
    stop("the child did not end with a value after its last signal; its error output:\n",
         state$err(), call. = FALSE)
  list(result = readRDS(files[["out"]]), err = state$err(), waited = waited,
       signalled = signalled,
       took = as.numeric(difftime(Sys.time(), started, units = "secs")))
}

# The stars of a native progress bar in `text` (a star per 2 % of the pass).
progress_stars <- function(text) nchar(gsub("[^*]", "", text))

# Readiness: the child's native bar has its first star, so the pass is
# under way.
ready_stars <- function() function(child) progress_stars(child$err()) > 0L

# Readiness: the child's R bar (txtProgressBar) stands above 0 %, so at least
# one native block is done.
ready_percent <- function() function(child) grepl("[1-9][0-9]*%", child$err())

# Readiness of a pass that shows no bar: the child has called mark(name)
# just before it, and `settle` seconds have passed since, time enough to
# enter the pass from that one R call.
ready_mark <- function(name, settle = 0.5) {
  seen <- NULL
  function(child) {
    if (is.null(seen) && child$marked(name)) seen <<- Sys.time()
    !is.null(seen) && difftime(Sys.time(), seen, units = "secs") >= settle
  }
}
