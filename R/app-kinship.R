# The Kinship screen, for the analyst: the index of a pair for a
# relationship with how rare it is among unrelated pairs, the familial search
# of targets against the loaded profiles, and the power of such a search.

relationship_choices <- c("parent-child", "full-siblings", "half-siblings",
  "grandparent-grandchild", "avuncular", "first-cousins",
  "double-first-cousins",
  "k0, k1, k2" = "k"
)

ibd_input <- function(id, label, value) {
  shiny::numericInput(id, label, value, min = 0, max = 1, step = 0.05)
}

#' @rdname app_screens
kinship_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      shiny::selectInput(ns("relationship"), "Relationship", relationship_choices),
      shiny::conditionalPanel(
        "input.relationship == 'k'",
        ns = ns,
        shiny::fluidRow(
          shiny::column(4, ibd_input(ns("k0"), "k0", 0.25)),
          shiny::column(4, ibd_input(ns("k1"), "k1", 0.5)),
          shiny::column(4, ibd_input(ns("k2"), "k2", 0.25))
        )
      ),
      shiny::numericInput(ns("theta"), "\u03b8", 0, min = 0, max = 0.5, step = 0.01),
      shiny::numericInput(ns("mutation"), "Mutation rate (parent-child only)", 0,
        min = 0,
        max = 1, step = 0.001
      ),
      shiny::h4("A pair"),
      shiny::selectizeInput(ns("x"), "First profile", NULL),
      shiny::selectizeInput(ns("y"), "Second profile", NULL),
      shiny::actionButton(ns("pair"), "Index of the pair", class = "btn-primary"),
      shiny::actionButton(ns("cancel_tail"), "Cancel the tail"),
      shiny::h4("Familial search"),
      shiny::selectizeInput(ns("targets"), "Targets", character(0), multiple = TRUE),
      shiny::numericInput(ns("false_leads"), "False leads tolerated (automatic threshold)", 1,
        min = 0.001, step = 1
      ),
      shiny::checkboxInput(
        ns("bound_tails"), "Upper bounds on the unrelated tails (many loci under mutation)",
        FALSE
      ),
      shiny::actionButton(ns("search"), "Search the profiles"),
      shiny::h4("Power of a search"),
      shiny::numericInput(ns("db_size"), "Database size", 1e5, min = 1, step = 1000),
      shiny::numericInput(ns("pairs"), "Simulated pairs", 2000, min = 10, step = 1000),
      shiny::numericInput(ns("n_exact"), "Targets whose unrelated tails are exact", 100,
        min = 1,
        step = 10
      ),
      shiny::numericInput(ns("seed"), "Seed", 1, step = 1),
      shiny::actionButton(ns("power"), "Power"),
      shiny::actionButton(ns("cancel"), "Cancel"),
      shiny::uiOutput(ns("power_status"))
    ),
    shiny::mainPanel(
      shiny::uiOutput(ns("pair_error")),
      shiny::uiOutput(ns("pair_figures")),
      shiny::tableOutput(ns("pair_table")),
      shiny::downloadButton(ns("pair_csv"), "Per locus (CSV)"),
      shiny::plotOutput(ns("pair_plot"), height = "300px"),
      shiny::h4("Familial search"),
      shiny::uiOutput(ns("search_error")),
      shiny::tableOutput(ns("search_table")),
      shiny::downloadButton(ns("search_csv"), "Hits (CSV)"),
      shiny::h4("Power of a search"),
      shiny::uiOutput(ns("power_error")),
      shiny::tableOutput(ns("power_table")),
      shiny::plotOutput(ns("power_plot"), height = "300px"),
      shiny::downloadButton(ns("power_csv"), "Power (CSV)")
    )
  )
}

kinship_relationship <- function(input) {
  if (identical(input$relationship, "k")) c(input$k0, input$k1, input$k2) else input$relationship
}

# A pair's index, per locus and combined, and the factors of the first
# profile whose product's tail says how rare the index is among unrelated
# pairs (computed in the background: at 24 loci it takes a while).
kinship_pair <- function(d, x, y, relationship, theta, mutation) {
  if (is.null(d$profiles)) stop2("load profiles on the Data screen first")
  if (is.null(d$freqs)) stop2("load allele frequencies on the Data screen first")
  px <- app_profile(d$profiles, x, "first profile")
  py <- app_profile(d$profiles, y, "second profile")
  args <- list(
    freqs = d$freqs, relationship = relationship, theta = theta,
    one_allele = d$one_allele, min_freq = d$min_freq, mutation = mutation
  )
  # Under mutation the package gives the combined index only.
  per_locus <- if (all(mutation == 0))
    do.call(kinship_index, c(list(px, py, per_locus = TRUE), args))
  ki <- do.call(kinship_index, c(list(px, py), args))
  factors <- do.call(kinship_factors, c(list(px), args))
  list(ki = unname(ki), per_locus = per_locus, factors = factors)
}

# Runs in the background process: the exact tail at the index and the
# distribution for the plot. A tail too large to compute exactly (many loci
# under mutation) fails alone: the index itself stands.
tail_job <- function(factors, ki, threads, points) {
  list(
    p = Tavrolin::tail_prob(factors, ki, progress = TRUE, threads = threads),
    dist = Tavrolin::product_dist_stepwise(factors, max_points = points)
  )
}

# Points of the distribution the plot draws: more would not show, and the
# stepwise distribution under mutation takes seconds per 10^4.
plot_points <- 2000L

power_job <- function(relationship, freqs, db_size, n, n_exact, theta, seed, threads) {
  Tavrolin::search_power(relationship, freqs,
    db_size = db_size, n = n, n_exact = n_exact,
    theta = theta, seed = seed, threads = threads, progress = TRUE
  )
}

#' @rdname app_screens
kinship_server <- function(id, data, threads = tavrolin_threads()) {
  shiny::moduleServer(id, function(input, output, session) {
    shiny::observe({
      ids <- app_ids(data()$profiles)
      app_choose_profiles(session, "x", choices = ids, selected = ids[1])
      app_choose_profiles(session, "y", choices = ids, selected = ids[2])
      app_choose_profiles(session, "targets", choices = ids, selected = ids[1])
    })
    pair <- shiny::reactiveVal(NULL)
    tail <- shiny::reactiveVal(NULL)
    tail_jobs <- job_runner(session, tail)
    shiny::observeEvent(input$pair, {
      tail(NULL)
      res <- app_try(kinship_pair(
        data(), input$x, input$y, kinship_relationship(input),
        input$theta, input$mutation
      ))
      pair(res)
      if (!is.null(res$value))
        tail_jobs$start(tail_job, list(
          factors = res$value$factors, ki = res$value$ki,
          threads = threads, points = plot_points
        ))
    })
    shiny::observeEvent(input$cancel_tail, tail_jobs$cancel())
    output$pair_error <- shiny::renderUI(app_error_ui(pair()))
    output$pair_figures <- shiny::renderUI({
      v <- pair()$value
      if (is.null(v)) return(NULL)
      shiny::tagList(
        app_figures(list(
          "Kinship index" = app_num(v$ki),
          "P(index at least this | unrelated)" =
            if (is.null(tail())) "-" else app_num(tail()$p)
        )),
        job_status_ui(tail_jobs$status(), "Tail among unrelated pairs")
      )
    })
    pair_table <- shiny::reactive({
      v <- pair()$value
      if (is.null(v)) return(NULL)
      data.frame(
        locus = c(if (!is.null(v$per_locus)) colnames(v$per_locus), "combined"),
        index = c(if (!is.null(v$per_locus)) unname(v$per_locus[1, ]), v$ki)
      )
    })
    output$pair_table <- shiny::renderTable({
      t <- pair_table()
      if (is.null(t)) return(NULL)
      t$index <- vapply(t$index, app_num, "")
      t
    })
    output$pair_csv <- app_csv_download("kinship-pair", pair_table)
    output$pair_plot <- shiny::renderPlot({
      v <- pair()$value
      shiny::req(v, tail()$dist)
      plot(tail()$dist,
        main = "Index of the first profile and an unrelated person",
        xlab = "kinship index"
      )
      graphics::abline(v = v$ki, lty = 2)
    })

    search <- shiny::reactiveVal(NULL)
    shiny::observeEvent(input$search, search(app_try({
      d <- data()
      if (is.null(d$profiles) || is.null(d$freqs)) stop2("load profiles and frequencies first")
      if (!length(input$targets)) stop2("choose at least one target")
      targets <- d$profiles[match(input$targets, app_ids(d$profiles)), ]
      kinship_search(targets, d$profiles, d$freqs, kinship_relationship(input),
        theta = input$theta, one_allele = d$one_allele, min_freq = d$min_freq,
        mutation = input$mutation, threads = threads, threshold = "auto",
        false_leads = input$false_leads, progress = FALSE,
        tails = if (isTRUE(input$bound_tails)) "bound" else "exact"
      )
    })))
    output$search_error <- shiny::renderUI(app_error_ui(search()))
    output$search_table <- shiny::renderTable(if (!is.null(search()$value))
                                                report_cells(search()$value))
    output$search_csv <- app_csv_download("familial-search", function() search()$value)

    power <- shiny::reactiveVal(NULL)
    jobs <- job_runner(session, function(value) power(list(value = value)))
    shiny::observeEvent(input$power, {
      d <- data()
      power(NULL)
      if (is.null(d$freqs)) {
        power(list(error = "load allele frequencies on the Data screen first"))
        return()
      }
      jobs$start(power_job, list(
        relationship = kinship_relationship(input), freqs = d$freqs,
        db_size = input$db_size, n = input$pairs,
        n_exact = input$n_exact, theta = input$theta,
        seed = input$seed, threads = threads
      ))
    })
    shiny::observeEvent(input$cancel, jobs$cancel())
    output$power_status <- shiny::renderUI(job_status_ui(jobs$status(), "Power"))
    output$power_error <- shiny::renderUI(app_error_ui(power()))
    output$power_table <- shiny::renderTable(if (!is.null(power()$value))
                                               report_cells(as.data.frame(unclass(power()$value))))
    output$power_plot <- shiny::renderPlot({
      shiny::req(power()$value)
      plot(power()$value)
    })
    output$power_csv <- app_csv_download(
      "search-power",
      function() as.data.frame(unclass(power()$value))
    )

    shiny::exportTestValues(
      ki = pair()$value$ki, tail = tail()$p,
      tail_state = tail_jobs$status()$state,
      tail_error = tail_jobs$status()$error,
      per_locus = pair()$value$per_locus, pair_error = pair()$error,
      search = search()$value, power = power()$value,
      power_state = jobs$status()$state
    )
  })
}
