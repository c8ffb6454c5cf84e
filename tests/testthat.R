library(testthat)
library(Tavrolin)

test_check("Tavrolin")
