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
