# The DVI screen, for an identification team: the reference families and the
# remains of a case file's DVI section, or remains among the Data screen's
# profiles and families typed in a table, screened by dvi_screen() in a
# background process (cancellable), with its index matrix and its table of
# identifications.

dvi_table_example <- paste(
  "family, id, father, mother, sex, missing",
  "smith, F, , , male, no", "smith, M, , , female, no", "smith, MP, F, M, male, yes",
  sep = "\n"
)

# The name the DVI module gives the pedigree of a family without its missing
# person; the family's own hypothesis is the other one.
dvi_reference_pedigree <- "Reference pedigree"

# The families of a case file's DVI section as dvi_screen() takes them: each
# with the one pedigree that places its missing persons.
dvi_file_families <- function(fam) {
  if (is.null(fam$dvi))
    stop2("the case file has no DVI section (unidentified persons and families)")
  fams <- fam$dvi$families
  if (!length(fams)) stop2("the case file's DVI section has no reference family")
  lapply(stats::setNames(names(fams), names(fams)), function(name) {
    f <- fams[[name]]
    peds <- f$pedigrees
    if (length(peds) > 1L) peds <- peds[names(peds) != dvi_reference_pedigree]
    if (length(peds) != 1L)
      stop2(sprintf(
        paste0(
          "reference family '%s' has %d pedigrees besides the reference ",
          "pedigree: the screen takes one pedigree per family"
        ),
        name, length(peds)
      ))
    list(pedigree = peds[[1L]], missing = f$missing, references = f$profiles)
  })
}

# Families typed as a table (family, id, father, mother, sex, missing), their
# typed persons taken from the Data screen's profiles by id.
dvi_typed_families <- function(text, profiles) {
  peds <- typed_pedigrees(text, "family", extra = "missing")
  ids <- app_ids(profiles)
  lapply(stats::setNames(names(peds), names(peds)), function(name) {
    p <- peds[[name]]
    missing <- tolower(p$missing) %in% c("yes", "y", "true", "1", "missing")
    if (!any(missing))
      stop2(sprintf(
        "family '%s' has no missing person: mark one 'yes' in the column missing",
        name
      ))
    typed <- which(ids %in% p$id[!missing])
    list(
      pedigree = p[c("id", "father", "mother", "sex")], missing = p$id[missing],
      references = if (length(typed)) profiles[typed, ]
    )
  })
}

# Everything dvi_screen() is given, from the file or from the Data screen.
dvi_case_inputs <- function(source, fam, d, table, remains) {
  if (identical(source, "file")) {
    families <- dvi_file_families(fam)
    rem <- fam$dvi$remains
    if (is.null(rem) || !profile_count(rem)) stop2("the case file's DVI section has no remains")
    return(list(families = families, remains = rem, sex = attr(rem, "sex"), freqs = fam$freqs))
  }
  if (is.null(d$profiles)) stop2("load profiles on the Data screen first")
  if (is.null(d$freqs)) stop2("load allele frequencies on the Data screen first")
  families <- dvi_typed_families(table, d$profiles)
  ids <- app_ids(d$profiles)
  used <- unlist(lapply(families, function(f) f$pedigree$id))
  chosen <- if (length(remains)) match(remains, ids) else which(!ids %in% used)
  if (anyNA(chosen) || !length(chosen)) stop2("choose the remains among the profiles loaded")
  list(families = families, remains = d$profiles[chosen, ], sex = NULL, freqs = d$freqs)
}

# Runs in the background process.
dvi_job <- function(case, theta, mutation, threshold, max_incompatible, one_allele, threads) {
  Tavrolin::dvi_screen(case$families, case$remains, case$freqs,
    theta = theta,
    mutation = mutation, sex = case$sex, threshold = threshold,
    max_incompatible = max_incompatible, one_allele = one_allele,
    threads = threads
  )
}

#' @rdname app_screens
dvi_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      case_inputs_ui(ns, "remains and families of the Data screen's profiles"),
      typed_case_ui(ns, "Families: family, id, father, mother, sex, missing",
        dvi_table_example,
        rows = 7,
        shiny::helpText(
          "A family's typed persons are the profiles of the Data screen with",
          "their ids."
        ),
        shiny::selectizeInput(ns("remains"),
          "Remains (empty: every profile not in a family)", character(0),
          multiple = TRUE
        )
      ),
      shiny::numericInput(ns("threshold"), "Threshold of an identification", 1e4,
        min = 1,
        step = 1000
      ),
      shiny::numericInput(ns("max_incompatible"), "Loci incompatible before an exclusion", 2,
        min = 0, step = 1
      ),
      shiny::actionButton(ns("screen"), "Screen", class = "btn-primary"),
      shiny::actionButton(ns("cancel"), "Cancel"),
      shiny::uiOutput(ns("status"))
    ),
    shiny::mainPanel(
      shiny::uiOutput(ns("error")),
      shiny::h4("Identifications"),
      shiny::tableOutput(ns("table_out")),
      shiny::downloadButton(ns("csv"), "Identifications (CSV)"),
      shiny::plotOutput(ns("plot"), height = "420px")
    )
  )
}

#' @rdname app_screens
dvi_server <- function(id, data, threads = tavrolin_threads()) {
  shiny::moduleServer(id, function(input, output, session) {
    fam <- shiny::reactive(case_file(input$fam_file))
    shiny::observe(app_choose_profiles(session, "remains", choices = app_ids(data()$profiles)))
    screen <- shiny::reactiveVal(NULL)
    jobs <- job_runner(session, function(value) screen(list(value = value)))
    shiny::observeEvent(input$screen, {
      screen(NULL)
      res <- app_try({
        f <- if (identical(input$source, "file") || !identical(input$mutation_kind, "none") ||
                   isTRUE(input$theta_file)) fam()
        file_case <- if (!is.null(f)) case_file_value(f)
        d <- data()
        list(
          case = dvi_case_inputs(input$source, file_case, d, input$table, input$remains),
          theta = case_theta(input, file_case), mutation = case_mutation(input, file_case),
          threshold = input$threshold, max_incompatible = input$max_incompatible,
          one_allele = if (is.null(d$one_allele)) "homozygote" else d$one_allele,
          threads = threads
        )
      })
      if (!is.null(res$error)) {
        screen(res)
        return()
      }
      jobs$start(dvi_job, res$value)
    })
    shiny::observeEvent(input$cancel, jobs$cancel())
    output$status <- shiny::renderUI(job_status_ui(jobs$status(), "DVI screen"))
    failed <- shiny::reactive({
      s <- jobs$status()
      if (identical(s$state, "failed")) list(error = s$error) else screen()
    })
    output$error <- shiny::renderUI(app_error_ui(failed()))
    ids_table <- shiny::reactive({
      v <- screen()$value
      if (is.null(v)) NULL else as.data.frame(v)
    })
    output$table_out <- shiny::renderTable({
      t <- ids_table()
      if (is.null(t)) return(NULL)
      t$index <- vapply(t$index, app_num, "")
      t$rival <- vapply(t$rival, app_num, "")
      t
    })
    output$csv <- app_csv_download("dvi-identifications", ids_table)
    output$plot <- shiny::renderPlot({
      shiny::req(screen()$value)
      plot(screen()$value)
    })
    shiny::exportTestValues(
      table = ids_table(), index = if (!is.null(screen()$value)) as.matrix(screen()$value),
      error = failed()$error, state = jobs$status()$state
    )
  })
}
