# The Pedigree screen, for the caseworker of a kinship case: the hypotheses
# of a case file, or pedigrees typed in a table over the Data screen's
# profiles, with theta and the mutation models, and the likelihood ratio of
# each hypothesis against a reference, per locus and combined. The case's
# inputs (file, theta, mutation) are shared with the DVI screen.

# Pedigrees typed on the screen: one table of hypothesis, id, father, mother
# and sex, a row per person of each hypothesis.
pedigree_table_example <- paste(
  "hypothesis, id, father, mother, sex",
  "father, AF, , , male", "father, CH, AF, MO, male", "father, MO, , , female",
  "unrelated, AF, , , male", "unrelated, CH, X, MO, male", "unrelated, MO, , , female",
  "unrelated, X, , , male",
  sep = "\n"
)

# The inputs of a case shared by the Pedigree and DVI screens: where it comes
# from, theta and the mutation models.
case_inputs_ui <- function(ns, typed_label) {
  shiny::tagList(
    shiny::radioButtons(
      ns("source"), "Case",
      stats::setNames(c("file", "typed"), c("a case file (.fam)", typed_label))
    ),
    shiny::fileInput(ns("fam_file"), "Case file (.fam)", accept = ".fam"),
    shiny::checkboxInput(ns("theta_file"), "\u03b8 from the case file", TRUE),
    shiny::numericInput(ns("theta"), "\u03b8 (when not from the file)", 0,
      min = 0, max = 0.5,
      step = 0.01
    ),
    shiny::radioButtons(
      ns("mutation_kind"), "Mutation",
      c(
        "the case file's models" = "file", "none" = "none",
        "one model for every locus" = "model"
      )
    ),
    shiny::conditionalPanel(
      "input.mutation_kind == 'model'",
      ns = ns,
      shiny::selectInput(ns("model"), "Model", mutation_model_names, "stepwise"),
      shiny::fluidRow(
        shiny::column(6, shiny::numericInput(ns("rate_male"), "Rate, men", 0.002,
          min = 0,
          max = 1, step = 0.001
        )),
        shiny::column(6, shiny::numericInput(ns("rate_female"), "Rate, women", 0.0005,
          min = 0,
          max = 1, step = 0.001
        ))
      ),
      shiny::numericInput(ns("range"), "Range (stepwise models)", 0.5, min = 0.01, step = 0.05),
      shiny::checkboxInput(ns("stationary"), "Stationary form", FALSE)
    )
  )
}

# The case typed on the Pedigree or DVI screen, shown while the case is
# typed: its table (input "table", a `rows`-line box holding `example`)
# and the screen's other inputs of it (`...`).
typed_case_ui <- function(ns, label, example, rows, ...) {
  shiny::conditionalPanel(
    "input.source == 'typed'",
    ns = ns,
    shiny::textAreaInput(ns("table"), label, example, rows = rows),
    ...
  )
}

# A case file uploaded on a screen, read by read_fam() (its refusal, naming
# the line, is the screen's error). Shiny keeps uploads under a number; the
# file is read under the name it was uploaded with, so that the reader's
# messages name the user's file.
case_file <- function(f) {
  if (is.null(f)) return(NULL)
  dir <- tempfile("tavrolin-fam")
  dir.create(dir)
  path <- file.path(dir, basename(f$name))
  file.copy(f$datapath, path)
  on.exit(unlink(dir, recursive = TRUE))
  app_try(read_fam(path))
}

# The case file's value, or the reader's error.
case_file_value <- function(res) {
  if (is.null(res)) stop2("upload a case file (.fam) first")
  if (!is.null(res$error)) stop2(res$error)
  res$value
}

# Theta as the inputs give it: the file's, or the one typed.
case_theta <- function(input, fam) {
  if (isTRUE(input$theta_file)) {
    if (is.null(fam)) stop2("\u03b8 is to come from the case file: upload one, or set \u03b8")
    return(fam$theta)
  }
  input$theta
}

# The mutation models as the inputs give them: the file's models per locus
# and sex, none, or one model of mutation_model() for every locus, per sex.
case_mutation <- function(input, fam) {
  switch(input$mutation_kind,
    none = 0,
    file = {
      if (is.null(fam)) stop2("the mutation models are to come from the case file: upload one")
      fam$mutation
    },
    model = list(
      male = mutation_model(input$model, input$rate_male,
        range = input$range,
        stationary = isTRUE(input$stationary)
      ),
      female = mutation_model(input$model, input$rate_female,
        range = input$range,
        stationary = isTRUE(input$stationary)
      )
    )
  )
}

# Pedigrees typed as a table (hypothesis or family, id, father, mother, sex
# and more columns), split by the column `by`.
typed_pedigrees <- function(text, by, extra = character(0)) {
  if (is.null(text) || !nzchar(trimws(text))) stop2("type the pedigrees in the table first")
  tab <- tryCatch(
    utils::read.csv(
      text = text, colClasses = "character", strip.white = TRUE,
      na.strings = character(0)
    ),
    error = function(e) {
      stop2(paste("the pedigree table cannot be read:", conditionMessage(e)))
    }
  )
  names(tab) <- tolower(trimws(names(tab)))
  need <- c(by, "id", "father", "mother", "sex", extra)
  absent <- setdiff(need, names(tab))
  if (length(absent))
    stop2(sprintf(
      "the pedigree table needs the column%s %s (its columns: %s)",
      if (length(absent) > 1L) "s" else "", quote_list(absent),
      paste(need, collapse = ", ")
    ))
  if (any(tab[[by]] == "")) stop2(sprintf("every row of the pedigree table needs its %s", by))
  groups <- unique(tab[[by]])
  stats::setNames(
    lapply(groups, function(g) tab[tab[[by]] == g, setdiff(need, by), drop = FALSE]),
    groups
  )
}

# The case the screen computes: hypotheses, profiles and frequencies from the
# file, or typed pedigrees over chosen profiles of the Data screen.
pedigree_case_inputs <- function(source, fam, d, table, persons) {
  if (identical(source, "file")) {
    if (length(fam$pedigrees) < 2L)
      stop2(sprintf(
        "the case file has %d hypothes%s: a ratio needs two or more",
        length(fam$pedigrees), if (length(fam$pedigrees) == 1L) "is" else "es"
      ))
    if (is.null(fam$profiles)) stop2("nobody is typed in the case file")
    return(list(pedigrees = fam$pedigrees, profiles = fam$profiles, freqs = fam$freqs))
  }
  if (is.null(d$profiles)) stop2("load profiles on the Data screen first")
  if (is.null(d$freqs)) stop2("load allele frequencies on the Data screen first")
  if (!length(persons)) stop2("choose the typed persons among the profiles loaded")
  peds <- typed_pedigrees(table, "hypothesis")
  idx <- match(persons, app_ids(d$profiles))
  if (anyNA(idx)) stop2("choose the typed persons among the profiles loaded")
  list(pedigrees = peds, profiles = d$profiles[idx, ], freqs = d$freqs)
}

# The likelihood ratios of the case, per locus and combined.
pedigree_case <- function(case, theta, mutation, reference, one_allele) {
  args <- list(case$pedigrees, case$profiles, case$freqs,
    theta = theta, mutation = mutation,
    reference = reference, one_allele = one_allele
  )
  per_locus <- do.call(pedigree_lr, c(args, per_locus = TRUE))
  list(lr = do.call(pedigree_lr, args), per_locus = per_locus)
}

# The table of the screen and its download: a row per locus, a column per
# hypothesis, and the combined ratio last.
pedigree_lr_table <- function(v) {
  if (is.null(v)) return(NULL)
  out <- data.frame(
    locus = c(rownames(v$per_locus), "combined"),
    rbind(v$per_locus, v$lr), check.names = FALSE, row.names = NULL
  )
  out
}

# A small drawing of a pedigree: each person at the depth of its longest
# line of ancestors, men as squares and women as circles, typed persons
# filled, lines from parents to their children. Returns the depths.
plot_pedigree <- function(ped, typed, main) {
  ped <- as_pedigree(ped)
  n <- nrow(ped)
  depth <- rep(NA_integer_, n)
  fa <- match(ped$father, ped$id)
  mo <- match(ped$mother, ped$id)
  # A pedigree is checked free of cycles, so n passes settle every depth.
  depth[is.na(fa)] <- 0L
  for (pass in seq_len(n)) {
    open <- is.na(depth) & !is.na(depth[fa]) & !is.na(depth[mo])
    depth[open] <- pmax(depth[fa[open]], depth[mo[open]]) + 1L
  }
  x <- numeric(n)
  for (g in unique(depth)) x[depth == g] <- seq_len(sum(depth == g)) - (sum(depth == g) + 1) / 2
  y <- -depth
  graphics::plot(x, y,
    type = "n", axes = FALSE, xlab = "", ylab = "", main = main,
    xlim = range(x) + c(-0.8, 0.8), ylim = range(y) + c(-0.5, 0.5)
  )
  kids <- which(!is.na(fa))
  graphics::segments(x[fa[kids]], y[fa[kids]], x[kids], y[kids], col = "grey40")
  graphics::segments(x[mo[kids]], y[mo[kids]], x[kids], y[kids], col = "grey40")
  shape <- ifelse(is.na(ped$sex), 23, ifelse(ped$sex == "male", 22, 21))
  graphics::points(x, y, pch = shape, cex = 3, bg = ifelse(ped$id %in% typed, "grey30", "white"))
  # Neighbours' names alternate between two lines, so that long ones do not overlap.
  rank <- stats::ave(x, depth, FUN = function(v) rank(v, ties.method = "first"))
  graphics::text(x, y - ifelse(rank %% 2 == 1, 0.25, 0.4), ped$id, cex = 0.9)
  invisible(depth)
}

#' @rdname app_screens
pedigree_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      case_inputs_ui(ns, "pedigrees typed in a table"),
      typed_case_ui(ns, "Pedigrees: hypothesis, id, father, mother, sex",
        pedigree_table_example,
        rows = 9,
        shiny::selectizeInput(ns("persons"), "Typed persons (Data screen's profiles)",
          character(0),
          multiple = TRUE
        )
      ),
      shiny::selectInput(ns("reference"), "Reference hypothesis (denominator)", character(0)),
      shiny::actionButton(ns("compute"), "Likelihood ratios", class = "btn-primary")
    ),
    shiny::mainPanel(
      shiny::uiOutput(ns("error")),
      shiny::uiOutput(ns("figures")),
      shiny::tableOutput(ns("lr_table")),
      shiny::downloadButton(ns("csv"), "Likelihood ratios (CSV)"),
      shiny::plotOutput(ns("plot"), height = "320px")
    )
  )
}

#' @rdname app_screens
pedigree_server <- function(id, data) {
  shiny::moduleServer(id, function(input, output, session) {
    fam <- shiny::reactive(case_file(input$fam_file))
    shiny::observe({
      ids <- app_ids(data()$profiles)
      app_choose_profiles(session, "persons", choices = ids, selected = NULL)
    })
    hypotheses <- shiny::reactive({
      if (identical(input$source, "file")) return(names(fam()$value$pedigrees))
      res <- app_try(typed_pedigrees(input$table, "hypothesis"))
      names(res$value)
    })
    shiny::observe({
      h <- hypotheses()
      shiny::updateSelectInput(session, "reference",
        choices = h,
        selected = if (length(h) >= 2L) h[length(h)] else h
      )
    })
    result <- shiny::reactiveVal(NULL)
    shiny::observeEvent(input$compute, result(app_try({
      f <- if (identical(input$source, "file") || !identical(input$mutation_kind, "none") ||
                 isTRUE(input$theta_file)) fam()
      file_case <- if (!is.null(f)) case_file_value(f)
      case <- pedigree_case_inputs(input$source, file_case, data(), input$table, input$persons)
      ref <- if (length(input$reference) && nzchar(input$reference)) input$reference else 2
      theta <- case_theta(input, file_case)
      c(
        pedigree_case(
          case, theta, case_mutation(input, file_case), ref,
          if (is.null(data()$one_allele)) "homozygote" else data()$one_allele
        ),
        list(
          case = case, theta = theta,
          reference = if (is.character(ref)) ref else names(case$pedigrees)[ref]
        )
      )
    })))
    lr_table <- shiny::reactive(pedigree_lr_table(result()$value))
    output$error <- shiny::renderUI(app_error_ui(result()))
    output$figures <- shiny::renderUI({
      v <- result()$value
      if (is.null(v)) return(NULL)
      app_figures(c(
        stats::setNames(
          as.list(vapply(v$lr, app_num, "")),
          sprintf(
            "Likelihood ratio, %s against %s", names(v$lr),
            v$reference
          )
        ),
        list("\u03b8" = app_num(v$theta))
      ))
    })
    output$lr_table <- shiny::renderTable({
      t <- lr_table()
      if (is.null(t)) return(NULL)
      t[-1L] <- lapply(t[-1L], function(col) vapply(col, app_num, ""))
      t
    })
    output$csv <- app_csv_download("pedigree-lr", lr_table)
    output$plot <- shiny::renderPlot({
      v <- result()$value
      shiny::req(v)
      peds <- v$case$pedigrees
      # mfrow shrinks the text of three or more panels; the names must stay legible
      graphics::par(mfrow = c(1L, length(peds)), mar = c(1, 1, 2, 1), cex = 1)
      typed <- app_ids(v$case$profiles)
      for (h in names(peds)) plot_pedigree(peds[[h]], typed, h)
    })
    shiny::exportTestValues(
      lr = result()$value$lr, per_locus = result()$value$per_locus,
      error = result()$error, hypotheses = hypotheses()
    )
  })
}
