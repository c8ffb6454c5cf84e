# One way to fail. Every error the package raises is a condition of class
# "tavrolin_error", with a subclass saying what kind of failure it is, so that
# callers can catch bad input apart from a limit reached or a worker lost:
#
#   tavrolin_error_input    an argument, profile, locus, allele or frequency
#                           that cannot be used as given
#   tavrolin_error_limit    a size limit (combinations, hits, memory) that a
#                           computation would exceed
#   tavrolin_error_cluster  a worker process or cluster node that failed
#
# The call is left out: it would name an internal helper, not the function
# the user called, and the messages name the argument themselves.
stop2 <- function(..., class = "tavrolin_error_input") {
  cond <- structure(class = c(class, "tavrolin_error", "error", "condition"),
                    list(message = paste0(...), call = NULL))
  stop(cond)
}
