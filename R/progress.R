#' Whether long computations show a progress bar
#'
#' The default of the `progress` arguments of the package: a bar is shown in
#' an interactive session, and not while a document is knitted, while
#' `R CMD check` runs or under testthat, where it would only fill the log.
#' Set the option `Tavrolin.progress` to `TRUE` or `FALSE` to decide for every
#' call, or the environment variable `TAVROLIN_PROGRESS` (`"true"` or
#' `"false"`), which the option overrides.
#'
#' @return `TRUE` or `FALSE`.
#' @examples
#' tavrolin_progress()
#' old <- options(Tavrolin.progress = FALSE)
#' tavrolin_progress()
#' options(old)
#' @export
tavrolin_progress <- function() {
  opt <- getOption("Tavrolin.progress")
  if (!is.null(opt)) {
    if (!is.logical(opt) || length(opt) != 1L || is.na(opt))
      stop2("option 'Tavrolin.progress' must be TRUE or FALSE")
    return(opt)
  }
  env <- tolower(Sys.getenv("TAVROLIN_PROGRESS"))
  if (env %in% c("true", "false")) return(env == "true")
  interactive() && !isTRUE(getOption("knitr.in.progress")) &&
    !identical(Sys.getenv("TESTTHAT"), "true") && !nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_"))
}

# A progress bar on standard error over `total` units of work, advanced by
# the function returned (by any number of units, whole or not), and closed
# when it reaches the total (advance it by Inf to close it early, as on an
# error). Without `show`, the function does nothing.
progress_ticks <- function(show, total = 0) {
  if (!show || total <= 0) return(function(units) invisible(NULL))
  bar <- utils::txtProgressBar(min = 0, max = total, style = 3, file = stderr())
  done <- 0
  function(units) {
    if (done < total) {
      done <<- min(total, done + units)
      utils::setTxtProgressBar(bar, done)
      if (done >= total) close(bar)
    }
    invisible(NULL)
  }
}
