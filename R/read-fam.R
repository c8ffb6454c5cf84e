# Familias case files (.fam): the persons, relations and pedigrees of a
# case, theta, the frequency database with its mutation models, and the
# unidentified persons and reference families of the DVI module, read into
# the pedigrees, profile sets and frequency lists the rest of the package
# takes.
#
# The format has no published description; this reader follows the files as
# the program's versions write them: one value per line, strings in double
# quotes, #TRUE# / #FALSE# for logical values, 0-based indices into the
# persons and into the allele lists of the database, and an INI-like
# section for the DVI module whose nesting depth is the number of brackets.
# What it cannot read faithfully (silent alleles, stored probabilities,
# twins, alleles a stepwise model cannot step) is refused with an error
# naming the line, never read approximately.

fam_error <- function(...) {
  stop2(..., class = c("tavrolin_error_fam", "tavrolin_error_input"))
}

# Line classes, worked out once for the whole file: the reader of the
# frequency database tells an allele (a quoted name and its frequency) from
# the next locus (a quoted name and two numbers) by them alone.
fam_number_pattern <- "^[-+]?([0-9]+([.,][0-9]*)?|[.,][0-9]+)([eE][-+]?[0-9]+)?$"

fam_line_kinds <- function(lines) {
  text <- trimws(lines)
  kind <- rep("other", length(text))
  kind[grepl("^#(TRUE|FALSE)#", text, ignore.case = TRUE)] <- "flag"
  kind[grepl(fam_number_pattern, text)] <- "number"
  kind[nchar(text) >= 2L & startsWith(text, "\"") & endsWith(text, "\"")] <- "string"
  kind[grepl("^\\[.*\\]$", text)] <- "section"
  kind[text == ""] <- "blank"
  kind
}

fam_unquote <- function(x) {
  x <- trimws(x)
  quoted <- nchar(x) >= 2L & startsWith(x, "\"") & endsWith(x, "\"")
  x[quoted] <- substr(x[quoted], 2L, nchar(x[quoted]) - 1L)
  x
}

# Text of a line as a message shows it: short enough to read, quoted.
fam_shown <- function(text) {
  text <- trimws(text)
  if (nchar(text) > 40L) text <- paste0(substr(text, 1L, 37L), "...")
  sprintf("'%s'", text)
}

# A cursor over the lines: `pos` is the last line read, so that line
# numbers in messages are the file's own.
fam_cursor <- function(lines, path) {
  cur <- new.env(parent = emptyenv())
  cur$lines <- lines
  cur$kind <- fam_line_kinds(lines)
  cur$pos <- 0L
  cur$path <- path
  cur
}

fam_fail <- function(cur, line, what) {
  fam_error(sprintf("'file': '%s', line %d (%s): %s", basename(cur$path), line,
                    fam_shown(cur$lines[line]), what))
}

fam_next <- function(cur, what) {
  if (cur$pos >= length(cur$lines))
    fam_error(sprintf("'file': '%s' ends after line %d where %s should follow: %s",
                      basename(cur$path), length(cur$lines), what, "the file is cut short"))
  cur$pos <- cur$pos + 1L
  cur$lines[cur$pos]
}

fam_kind_at <- function(cur, at) if (at <= length(cur$kind)) cur$kind[at] else "end"

# Lines that stand for twins in a pedigree ("Direct" relations): refused
# wherever a relation is read, as this reader has no way to place them.
fam_twin_pattern <- "(?i)direct"

fam_int <- function(cur, what, min = 0, twins = FALSE) {
  text <- trimws(fam_next(cur, what))
  if (twins && grepl(fam_twin_pattern, text, perl = TRUE))
    fam_fail(cur, cur$pos, "a twin relation, which this reader does not take")
  if (!grepl("^[-+]?[0-9]+$", text))
    fam_fail(cur, cur$pos, sprintf("expected %s, a whole number", what))
  value <- as.numeric(text)
  if (value < min)
    fam_fail(cur, cur$pos, sprintf("%s must be at least %d", what, min))
  value
}

# A number as the program writes it, with a decimal point or, in some
# locales, a decimal comma; NA for anything else.
fam_number <- function(text) suppressWarnings(as.numeric(decimal_comma(trimws(text))))

fam_num <- function(cur, what) {
  value <- fam_number(fam_next(cur, what))
  if (is.na(value))
    fam_fail(cur, cur$pos, sprintf("expected %s, a number", what))
  value
}

fam_str <- function(cur, what) {
  text <- fam_next(cur, what)
  if (cur$kind[cur$pos] %in% c("flag", "section"))
    fam_fail(cur, cur$pos, sprintf("expected %s, a quoted string", what))
  fam_unquote(text)
}

# A flag line whole (its text after the flag included).
fam_flag_line <- function(cur, what) {
  text <- fam_next(cur, what)
  if (cur$kind[cur$pos] != "flag")
    fam_fail(cur, cur$pos, sprintf("expected %s, #TRUE# or #FALSE#", what))
  text
}

fam_flag <- function(cur, what) {
  grepl("^#TRUE#", trimws(fam_flag_line(cur, what)), ignore.case = TRUE)
}

# A count of blocks each taking at least `each` lines, checked against the
# lines left, so that a damaged count is an error rather than a loop or an
# allocation in proportion to it.
fam_count <- function(cur, what, each, twins = FALSE) {
  n <- fam_int(cur, what, twins = twins)
  if (n * each > length(cur$lines) - cur$pos)
    fam_fail(cur, cur$pos, sprintf("%s is %s, more than the %d lines left hold: %s",
                                   what, format(n), length(cur$lines) - cur$pos,
                                   "the file is cut short or damaged"))
  as.integer(n)
}

# Text of the file as UTF-8 lines: line ends LF, CRLF or CR; names written in
# the Windows code page (or Latin-1) re-encoded.
fam_lines <- function(path) {
  bytes <- readBin(path, "raw", n = file.size(path))
  if (!length(bytes)) fam_error(sprintf("'file': '%s' is empty", basename(path)))
  if (any(bytes == as.raw(0L)))
    fam_error(sprintf("'file': '%s' holds NUL bytes: it is not a Familias case file (.fam)",
                      basename(path)))
  text <- rawToChar(bytes)
  text <- sub("^\xef\xbb\xbf", "", text, useBytes = TRUE)
  if (!validUTF8(text)) {
    converted <- iconv(text, from = "CP1252", to = "UTF-8")
    if (is.na(converted)) converted <- iconv(text, from = "latin1", to = "UTF-8")
    text <- converted
  }
  Encoding(text) <- "UTF-8"
  strsplit(text, "\r\n|\r|\n")[[1L]]
}

# ---------------------------------------------------------------------------
# The blocks of the file

fam_version_pattern <- "^([0-9]+(\\.[0-9]+)+)[[:space:]]*(\\(DVI\\))?$"

fam_header <- function(cur) {
  if (length(cur$lines) < 4L)
    fam_error(sprintf("'file': '%s' has %d lines: it is not a Familias case file (.fam)",
                      basename(cur$path), length(cur$lines)))
  cur$pos <- 2L
  version <- fam_unquote(fam_next(cur, "the version"))
  hit <- regmatches(version, regexec(fam_version_pattern, version))[[1L]]
  if (!length(hit))
    fam_fail(cur, 3L, paste("not a Familias case file (.fam): line 3 should hold the version,",
                            "such as 3.3.1"))
  # Some versions write an empty quoted line before the number of persons.
  if (fam_kind_at(cur, 4L) %in% c("blank", "string") && fam_unquote(cur$lines[4L]) == "")
    cur$pos <- 4L
  list(version = hit[2L], dvi = nzchar(hit[4L]))
}

fam_persons <- function(cur) {
  n <- fam_count(cur, "the number of persons", 6L)
  persons <- vector("list", n)
  for (i in seq_len(n)) {
    name <- fam_str(cur, "a person's name")
    line <- cur$pos
    # Three flag lines precede the sex; the text after a flag (such as
    # "(Consider dropouts)") is kept, and anything that is no flag is a
    # damaged or misaligned block, which would otherwise shift every later
    # value of the person.
    flags <- vapply(1:3, function(k) fam_flag_line(cur, sprintf("a flag of '%s'", name)), "")
    male <- fam_flag(cur, sprintf("the sex of '%s'", name))
    k <- fam_count(cur, sprintf("the number of markers typed in '%s'", name), 3L)
    typed <- matrix(0, k, 3L)
    lines <- integer(k)
    for (j in seq_len(k)) {
      lines[j] <- cur$pos + 1L
      typed[j, ] <- c(fam_int(cur, "an allele index"), fam_int(cur, "an allele index"),
                      fam_int(cur, "a marker index"))
    }
    persons[[i]] <- list(name = name, line = line, male = male,
                         dropout = any(grepl("(Consider dropouts)", flags, fixed = TRUE)),
                         typed = typed, lines = lines)
  }
  persons
}

# Parent-child pairs of a block of relations, after its numbers of extra
# females and males.
fam_relations <- function(cur, what) {
  females <- fam_int(cur, sprintf("the number of extra females of %s", what), twins = TRUE)
  males <- fam_int(cur, sprintf("the number of extra males of %s", what), twins = TRUE)
  n <- fam_count(cur, sprintf("the number of relations of %s", what), 2L, twins = TRUE)
  pairs <- matrix(0, n, 2L)
  lines <- integer(n)
  for (r in seq_len(n)) {
    lines[r] <- cur$pos + 1L
    pairs[r, ] <- c(fam_int(cur, "a parent's index", twins = TRUE),
                    fam_int(cur, "a child's index", twins = TRUE))
  }
  after <- cur$pos + 1L
  if (after <= length(cur$lines) && grepl(fam_twin_pattern, cur$lines[after], perl = TRUE))
    fam_fail(cur, after, "a twin relation, which this reader does not take")
  list(females = as.integer(females), males = as.integer(males), pairs = pairs, lines = lines)
}

fam_pedigree_blocks <- function(cur) {
  n <- fam_count(cur, "the number of pedigrees", 5L)
  out <- vector("list", n)
  for (k in seq_len(n)) {
    fam_int(cur, "the index of a pedigree", twins = TRUE)
    name <- fam_str(cur, "the name of a pedigree")
    out[[k]] <- c(list(name = name, line = cur$pos),
                  fam_relations(cur, sprintf("pedigree '%s'", name)))
  }
  out
}

# The line after the pedigrees: #TRUE# when computed probabilities follow
# (a layout this reader refuses), else the number of databases and theta.
fam_settings <- function(cur) {
  text <- trimws(fam_next(cur, "the line of the database settings"))
  if (grepl("^#TRUE#", text, ignore.case = TRUE))
    fam_fail(cur, cur$pos, paste0("the file stores computed probabilities after the pedigrees, ",
                                  "a layout this reader does not take; save the case without them"))
  if (cur$kind[cur$pos] != "flag")
    fam_fail(cur, cur$pos, "expected the line of the database settings, starting #FALSE#")
  databases <- regmatches(text, regexec("#Databases:[[:space:]]*([0-9]+)", text))[[1L]]
  if (length(databases) && as.integer(databases[2L]) != 1L)
    fam_fail(cur, cur$pos, sprintf("the file holds %s frequency databases; it needs one",
                                   databases[2L]))
  theta <- regmatches(text, regexec("Theta[^:]*:[[:space:]]*([-+0-9.,eE]+)", text))[[1L]]
  if (!length(theta)) return(0)
  value <- fam_number(theta[2L])
  if (is.na(value) || value < 0 || value >= 1)
    fam_fail(cur, cur$pos, "theta must be a number in [0, 1)")
  value
}

# Model codes of the database, per sex.
fam_model_codes <- c("equal", "proportional", "stepwise", "stepwise", "extended")

# The mutation model of one sex at one locus, as the pedigree functions take
# it. The file keeps a range and a second rate for every model; only the
# stepwise models use the range, and only the extended one the second rate.
fam_mutation_model <- function(cur, line, locus, model, rate, range, rate2, stationary) {
  stepping <- model %in% c("stepwise", "extended")
  tryCatch(mutation_model(model, rate, range = if (stepping) range else 0.5,
                          rate2 = if (model == "extended") rate2 else 0,
                          stationary = stationary),
           tavrolin_error = function(e) {
             fam_fail(cur, line, sprintf("locus '%s': %s", locus, conditionMessage(e)))
           })
}

# Allele labels a stepwise model can step from: a whole number of repeats
# with at most one digit of partial repeat.
fam_step_label <- "^[0-9]+(\\.[0-9])?$"

fam_locus <- function(cur) {
  name <- fam_str(cur, "a locus name")
  line <- cur$pos
  if (trimws(name) == "") fam_fail(cur, line, "expected a locus name")
  num <- function(what) fam_num(cur, sprintf("%s of locus '%s'", what, name))
  rate <- c(female = num("the female mutation rate"), male = num("the male mutation rate"))
  code_lines <- cur$pos + 1:2
  code <- c(female = fam_int(cur, sprintf("the female mutation model of locus '%s'", name)),
            male = fam_int(cur, sprintf("the male mutation model of locus '%s'", name)))
  size <- fam_int(cur, sprintf("the number of alleles of locus '%s'", name))
  size_line <- cur$pos
  range <- c(female = num("the female mutation range"), male = num("the male mutation range"))
  rate2 <- c(female = num("the female second mutation rate"),
             male = num("the male second mutation rate"))
  for (s in 1:2) {
    if (!(code[s] %in% (seq_along(fam_model_codes) - 1L)))
      fam_fail(cur, code_lines[s], sprintf("unknown mutation model code %s of locus '%s'",
                                           format(code[s]), name))
    if (rate[s] < 0 || rate[s] >= 1 || rate2[s] < 0 || rate2[s] >= 1 || range[s] < 0)
      fam_fail(cur, line, sprintf(paste0("locus '%s': mutation rates must lie in [0, 1) and the ",
                                         "range must not be negative"), name))
  }
  silent <- fam_flag(cur, sprintf("the silent-allele flag of locus '%s'", name))
  silent_line <- cur$pos
  rest <- sub("^#(TRUE|FALSE)#", "", trimws(cur$lines[cur$pos]), ignore.case = TRUE)
  silent_freq <- fam_number(rest)
  if (fam_kind_at(cur, cur$pos + 1L) == "number") {
    silent_freq <- fam_num(cur, sprintf("the silent-allele frequency of locus '%s'", name))
    if (!silent) silent_line <- cur$pos
  }
  if (silent || (!is.na(silent_freq) && silent_freq > 0))
    fam_fail(cur, silent_line, sprintf(paste0("locus '%s' has a silent allele, which this reader ",
                                              "does not take"), name))
  info <- c(database_size = NA_real_, dropout = NA_real_, maf = NA_real_)
  next_text <- if (cur$pos < length(cur$lines)) cur$lines[cur$pos + 1L] else ""
  if (grepl("DatabaseSize|Dropout|Minor allele", next_text, ignore.case = TRUE)) {
    fam_next(cur, "")
    info[] <- vapply(c("DatabaseSize", "Dropout probability", "Minor allele frequency"),
                     function(key) fam_info_value(next_text, key), numeric(1))
  }
  first <- cur$pos + 1L
  at <- first
  is_allele_at <- function(at) {
    fam_kind_at(cur, at) == "string" && fam_kind_at(cur, at + 1L) == "number" &&
      fam_kind_at(cur, at + 2L) != "number"
  }
  while (is_allele_at(at)) at <- at + 2L
  count <- (at - first) %/% 2L
  cut <- if (at >= length(cur$lines)) ": the file is cut short" else ""
  if (!(count %in% c(size, size - 1)) || count == 0L)
    fam_fail(cur, size_line, sprintf("locus '%s' gives %s alleles but lists %d (%s)%s",
                                     name, format(size), count, "a name and a frequency each", cut))
  name_lines <- first + 2L * (seq_len(count) - 1L)
  labels <- fam_unquote(cur$lines[name_lines])
  freqs <- fam_number(cur$lines[name_lines + 1L])
  cur$pos <- at - 1L
  silent_listed <- tolower(labels) == "silent"
  if (any(silent_listed & freqs > 0))
    fam_fail(cur, name_lines[which(silent_listed & freqs > 0)[1L]],
             sprintf("locus '%s' has a silent allele, which this reader does not take", name))
  bad_freq <- which(!is.finite(freqs) | freqs < 0)
  if (length(bad_freq))
    fam_fail(cur, name_lines[bad_freq[1L]] + 1L,
             sprintf("locus '%s': the frequency of allele '%s' must be a number of at least 0",
                     name, labels[bad_freq[1L]]))
  bad_label <- which(is.na(labels) | trimws(labels) == "" | labels == "NA")
  if (length(bad_label))
    fam_fail(cur, name_lines[bad_label[1L]],
             sprintf("locus '%s' lists an allele without a name", name))
  dup <- which(duplicated(canonical_labels(labels)))
  if (length(dup))
    fam_fail(cur, name_lines[dup[1L]], sprintf("locus '%s' lists allele '%s' twice", name,
                                               labels[dup[1L]]))
  models <- lapply(1:2, function(s) {
    fam_mutation_model(cur, line, name, fam_model_codes[code[s] + 1L], rate[[s]], range[[s]],
                       rate2[[s]], code[[s]] == 3)
  })
  names(models) <- c("female", "male")
  stepping <- code >= 2 & rate > 0
  if (any(stepping)) {
    bad <- which(!grepl(fam_step_label, trimws(labels)) & !silent_listed)
    msg <- paste0("locus '%s' has a stepwise mutation model (%s) but allele '%s' is not a ",
                  "repeat number with at most one decimal, so no step from it is defined; give ",
                  "the locus an equal or proportional model in the program")
    if (length(bad))
      fam_fail(cur, name_lines[bad[1L]], sprintf(msg, name,
                                                 paste(names(code)[stepping], collapse = " and "),
                                                 labels[bad[1L]]))
  }
  keep <- !silent_listed
  list(name = name, line = line, labels = labels, freqs = freqs, keep = keep, models = models,
       info = info)
}

fam_info_value <- function(text, key) {
  hit <- regmatches(text, regexec(paste0(key, "[[:space:]]*=[[:space:]]*([-+0-9.,eE]+)"), text,
                                  ignore.case = TRUE))[[1L]]
  if (!length(hit)) return(NA_real_)
  fam_number(hit[2L])
}

fam_database <- function(cur) {
  n <- fam_count(cur, "the number of loci", 13L)
  name <- NULL
  # A flag and the database's name, when the version writes them: a quoted
  # line followed by another quoted line (the first locus' name) is a name.
  for (step in 1:2) {
    kind <- fam_kind_at(cur, cur$pos + 1L)
    if (kind == "flag") {
      fam_next(cur, "")
    } else if (kind %in% c("string", "blank") &&
                 fam_kind_at(cur, cur$pos + 2L) %in% c("string", "blank")) {
      name <- fam_unquote(fam_next(cur, ""))
    }
  }
  loci <- lapply(seq_len(n), function(l) fam_locus(cur))
  list(name = if (!is.null(name) && nzchar(name)) name else NULL, loci = loci)
}

# ---------------------------------------------------------------------------
# The INI-like section of the DVI module

# Sections (name, depth, line, parent) and their key=value entries, in file
# order. A section's parent is the last section opened before it with fewer
# brackets.
fam_ini <- function(cur, from) {
  lines <- trimws(cur$lines[from:length(cur$lines)])
  at <- from - 1L + seq_along(lines)
  head <- regmatches(lines, regexec("^(\\[+)(.*?)\\]+$", lines, perl = TRUE))
  is_head <- lengths(head) > 0L
  depth <- integer(length(lines))
  depth[is_head] <- nchar(vapply(head[is_head], `[`, "", 2L))
  name <- rep(NA_character_, length(lines))
  name[is_head] <- trimws(vapply(head[is_head], `[`, "", 3L))
  sections <- data.frame(name = name[is_head], depth = depth[is_head], line = at[is_head],
                         parent = NA_integer_, stringsAsFactors = FALSE)
  stack <- integer(0)
  for (s in seq_len(nrow(sections))) {
    while (length(stack) && sections$depth[stack[length(stack)]] >= sections$depth[s])
      stack <- stack[-length(stack)]
    if (length(stack)) sections$parent[s] <- stack[length(stack)]
    stack <- c(stack, s)
  }
  owner <- cumsum(is_head)
  entry <- !is_head & lines != ""
  eq <- regexpr("=", lines, fixed = TRUE)
  no_eq <- which(entry & eq < 0L)
  keyed <- entry & eq > 0L
  entries <- data.frame(section = owner[keyed],
                        key = fam_section_key(substr(lines, 1L, eq - 1L))[keyed],
                        value = fam_unquote(substring(lines, eq + 1L))[keyed],
                        line = at[keyed], stringsAsFactors = FALSE)
  list(sections = sections, entries = entries, loose = at[no_eq], loose_owner = owner[no_eq])
}

fam_section_key <- function(x) tolower(gsub("[[:space:]]", "", x))

# Sections below `s` (at any depth) whose names match `pattern`, not
# searching below sections whose names match `stop`.
fam_below <- function(ini, s, pattern, stop = NULL) {
  secs <- ini$sections
  out <- integer(0)
  kids <- which(secs$parent %in% s)
  for (k in kids) {
    key <- fam_section_key(secs$name[k])
    if (grepl(pattern, key)) {
      out <- c(out, k)
    } else if (is.null(stop) || !grepl(stop, key)) {
      out <- c(out, fam_below(ini, k, pattern, stop))
    }
  }
  out
}

fam_entries <- function(ini, s) ini$entries[ini$entries$section %in% s, , drop = FALSE]

fam_value <- function(ini, s, key) {
  e <- fam_entries(ini, s)
  hit <- which(e$key == key)
  if (length(hit)) list(value = e$value[hit[1L]], line = e$line[hit[1L]]) else NULL
}

# A count entry (nPersons=, nSystems=, ...) checked against what the
# section holds: a file cut short or edited by hand holds fewer.
fam_check_count <- function(cur, ini, s, key, found, what) {
  given <- fam_value(ini, s, key)
  if (is.null(given)) return(invisible(NULL))
  n <- fam_number(given$value)
  if (is.na(n) || n != found)
    fam_fail(cur, given$line,
             sprintf("%s gives %s but the section holds %d", what, given$value, found))
  invisible(NULL)
}

fam_gender <- function(cur, ini, s) {
  g <- fam_value(ini, s, "gender")
  if (is.null(g)) return(NA_character_)
  v <- tolower(trimws(g$value))
  if (v %in% c("male", "m", "man", "#true#")) return("male")
  if (v %in% c("female", "f", "woman", "#false#")) return("female")
  if (v %in% c("", "unknown", "u", "?", "na")) return(NA_character_)
  fam_fail(cur, g$line, "expected a gender: Male, Female or Unknown")
}

# One person of the DVI section: name, sex and the alleles of each system,
# checked against the database.
fam_dvi_person <- function(cur, ini, s, db) {
  name <- fam_value(ini, s, "name")
  if (is.null(name))
    fam_fail(cur, ini$sections$line[s], "a person without a Name= line")
  dna <- fam_below(ini, s, "^dnadata$")
  genotypes <- list()
  if (length(dna)) {
    e <- fam_entries(ini, dna[1L])
    e <- e[e$key %in% c("systemname", "allele1", "allele2"), , drop = FALSE]
    start <- which(e$key == "systemname")
    fam_check_count(cur, ini, dna[1L], "nsystems", length(start),
                    sprintf("nSystems= of '%s'", name$value))
    ends <- c(start[-1L] - 1L, nrow(e))
    for (j in seq_along(start)) {
      rows <- e[start[j]:ends[j], , drop = FALSE]
      locus <- canonical_loci(rows$value[1L])
      if (!is_autosomal(locus)) next
      if (!(locus %in% names(db$labels)))
        fam_fail(cur, rows$line[1L], sprintf("'%s' is typed at locus '%s', %s", name$value,
                                             rows$value[1L], "which the database lacks"))
      alleles <- c(NA_character_, NA_character_)
      for (a in 1:2) {
        hit <- which(rows$key == paste0("allele", a))
        if (!length(hit)) next
        label <- canonical_labels(rows$value[hit[1L]])
        if (is.na(label)) next
        if (!(label %in% db$labels[[locus]]))
          fam_fail(cur, rows$line[hit[1L]],
                   sprintf("allele '%s' of '%s' at locus '%s' is not among the alleles of %s",
                           rows$value[hit[1L]], name$value, locus, "the database"))
        alleles[a] <- label
      }
      if (!is.null(genotypes[[locus]]))
        fam_fail(cur, rows$line[1L],
                 sprintf("'%s' is typed twice at locus '%s'", name$value, locus))
      if (!all(is.na(alleles))) genotypes[[locus]] <- alleles
    }
  }
  list(name = name$value, line = name$line, sex = fam_gender(cur, ini, s), genotypes = genotypes)
}

fam_dvi_persons <- function(cur, ini, s, db, what) {
  person <- "^person[0-9]*$"
  people <- fam_below(ini, s, person, stop = "^pedigrees?$")
  for (h in c(s, fam_below(ini, s, "^persons$", stop = "^pedigrees?$")))
    fam_check_count(cur, ini, h, "npersons",
                    length(fam_below(ini, h, person, stop = "^pedigrees?$")),
                    sprintf("nPersons= of %s", what))
  out <- lapply(people, function(p) fam_dvi_person(cur, ini, p, db))
  fam_unique_names(cur, out, what)
  out
}

fam_unique_names <- function(cur, people, what) {
  names <- vapply(people, `[[`, "", "name")
  dup <- which(duplicated(names))
  if (length(dup))
    fam_fail(cur, people[[dup[1L]]]$line,
             sprintf("%s has two persons named '%s'", what, names[dup[1L]]))
}

# A pedigree of a reference family: Parent= / Child= lines in turn, naming
# persons of the family (or giving their 0-based index among them); a name
# the family does not list is an untyped person the pedigree adds.
fam_dvi_pedigree <- function(cur, ini, s, people) {
  name <- fam_value(ini, s, "name")
  name <- if (is.null(name)) ini$sections$name[s] else name$value
  e <- fam_entries(ini, s)
  e <- e[e$key %in% c("parent", "child"), , drop = FALSE]
  if (nrow(e) %% 2L != 0L || any(e$key != rep(c("parent", "child"), length.out = nrow(e))))
    fam_fail(cur, if (nrow(e)) e$line[nrow(e)] else ini$sections$line[s],
             sprintf("pedigree '%s': Parent= and Child= lines must come in pairs", name))
  fam_check_count(cur, ini, s, "nrelations", nrow(e) %/% 2L,
                  sprintf("nRelations= of pedigree '%s'", name))
  ids <- vapply(people, `[[`, "", "name")
  sex <- vapply(people, `[[`, "", "sex")
  who <- function(v) {
    v <- trimws(v)
    if (grepl("^[0-9]+$", v) && !(v %in% ids)) {
      k <- as.integer(v) + 1L
      if (k <= length(ids)) return(ids[k])
    }
    v
  }
  named <- vapply(e$value, who, "", USE.NAMES = FALSE)
  added <- setdiff(unique(named), ids)
  ids <- c(ids, added)
  sex <- c(sex, rep(NA_character_, length(added)))
  parents <- match(named[e$key == "parent"], ids)
  children <- match(named[e$key == "child"], ids)
  list(name = name, ids = ids, sex = sex, parents = parents, children = children,
       lines = e$line[e$key == "parent"], line = ini$sections$line[s])
}

# ---------------------------------------------------------------------------
# Pedigrees and profiles

# A pedigree data frame from parent-child pairs over `ids`: a parent's role
# follows from its sex, or, where its sex is unknown, from the other
# parent's of the same child.
fam_pedigree_frame <- function(cur, ids, sex, parents, children, lines, what) {
  role <- sex[parents]
  for (r in seq_along(parents)) {
    if (parents[r] == children[r])
      fam_fail(cur, lines[r], sprintf("%s makes '%s' a parent of itself", what, ids[parents[r]]))
  }
  open <- which(is.na(role))
  for (r in open) {
    others <- which(children == children[r] & seq_along(children) != r & !is.na(role))
    msg <- paste0("%s: the sex of '%s', a parent of '%s', is unknown and the child has no ",
                  "other parent of known sex, so whether '%s' is its father or mother ",
                  "cannot be told")
    who <- ids[parents[r]]
    if (length(others) != 1L)
      fam_fail(cur, lines[r], sprintf(msg, what, who, ids[children[r]], who))
    role[r] <- if (role[others] == "male") "female" else "male"
  }
  for (p in unique(parents[open])) {
    roles <- unique(role[parents == p])
    if (length(roles) > 1L)
      fam_fail(cur, lines[parents == p][1L],
               sprintf("%s: '%s' would be a father of one child and a mother of another",
                       what, ids[p]))
    sex[p] <- roles
  }
  father <- rep("", length(ids))
  mother <- rep("", length(ids))
  seen <- !duplicated(cbind(parents, children))
  for (r in which(seen)) {
    slot <- if (role[r] == "male") father else mother
    if (slot[children[r]] != "")
      fam_fail(cur, lines[r], sprintf("%s gives '%s' two %s: '%s' and '%s'", what, ids[children[r]],
                                      if (role[r] == "male") "fathers" else "mothers",
                                      slot[children[r]], ids[parents[r]]))
    if (role[r] == "male") father[children[r]] <- ids[parents[r]] else
      mother[children[r]] <- ids[parents[r]]
  }
  with_unknown_parents(data.frame(id = ids, father = father, mother = mother, sex = sex,
                                  stringsAsFactors = FALSE))
}

# A child the file gives one parent has an unknown other parent, who passes
# on an allele of the population: an untyped founder of the other sex, so
# that the pedigree functions (which take both parents or none) read it.
with_unknown_parents <- function(ped) {
  lone <- which(xor(ped$father != "", ped$mother != ""))
  if (!length(lone)) return(ped)
  needs_father <- ped$father[lone] == ""
  added <- sprintf("unknown_%s_of_%s", ifelse(needs_father, "father", "mother"), ped$id[lone])
  while (any(clash <- added %in% ped$id)) added[clash] <- paste0(added[clash], "_")
  ped$father[lone[needs_father]] <- added[needs_father]
  ped$mother[lone[!needs_father]] <- added[!needs_father]
  rbind(ped, data.frame(id = added, father = "", mother = "",
                        sex = ifelse(needs_father, "male", "female"), stringsAsFactors = FALSE))
}

# Names of the persons a block of relations adds: females, then males,
# numbered, and kept apart from the names the file gives.
fam_extra_names <- function(females, males, taken) {
  out <- c(sprintf("extra_female_%d", seq_len(females)), sprintf("extra_male_%d", seq_len(males)))
  while (any(clash <- out %in% taken)) out[clash] <- paste0(out[clash], "_")
  out
}

fam_block_frame <- function(cur, block, names, sexes, what) {
  extras <- fam_extra_names(block$females, block$males, names)
  ids <- c(names, extras)
  sex <- c(sexes, rep(c("female", "male"), c(block$females, block$males)))
  bad <- which(block$pairs < 0 | block$pairs >= length(ids), arr.ind = TRUE)
  if (length(bad)) {
    r <- bad[1L, 1L]
    fam_fail(cur, block$lines[r] + bad[1L, 2L] - 1L,
             sprintf("%s: index %s is out of range: there are %d persons (0 to %d)", what,
                     format(block$pairs[r, bad[1L, 2L]]), length(ids), length(ids) - 1L))
  }
  fam_pedigree_frame(cur, ids, sex, block$pairs[, 1L] + 1L, block$pairs[, 2L] + 1L,
                     block$lines, what)
}

# A profile set of the given persons over the database's loci (NULL for
# none), in the file's allele labels.
fam_profile_set <- function(ids, genotypes, loci) {
  if (!length(ids)) return(NULL)
  m <- matrix(NA_character_, length(ids), 2L * length(loci),
              dimnames = list(ids, locus_column_names_of(loci)))
  for (i in seq_along(ids)) {
    for (locus in names(genotypes[[i]])) {
      at <- 2L * match(locus, loci) - 1L
      m[i, c(at, at + 1L)] <- genotypes[[i]][[locus]]
    }
  }
  as_profiles(m)
}

# Genotypes of the persons of the main block, checked against the database.
fam_person_genotypes <- function(cur, person, db) {
  genotypes <- list()
  for (j in seq_len(nrow(person$typed))) {
    idx <- person$typed[j, ]
    line <- person$lines[j]
    if (idx[3L] >= length(db$file_loci))
      fam_fail(cur, line + 2L, sprintf("marker index %s of '%s' is out of range: %s %d loci",
                                       format(idx[3L]), person$name, "the database has",
                                       length(db$file_loci)))
    locus <- db$file_loci[idx[3L] + 1L]
    if (!(locus %in% names(db$labels))) next
    labels <- db$file_labels[[idx[3L] + 1L]]
    for (a in 1:2) {
      if (idx[a] >= length(labels))
        fam_fail(cur, line + a - 1L,
                 sprintf("allele index %s of '%s' at locus '%s' is out of range: %s %d alleles",
                         format(idx[a]), person$name, locus, "the locus has", length(labels)))
    }
    if (!is.null(genotypes[[locus]]))
      fam_fail(cur, line + 2L, sprintf("'%s' is typed twice at locus '%s'", person$name, locus))
    alleles <- canonical_labels(labels[idx[1:2] + 1L])
    absent <- which(!(alleles %in% db$labels[[locus]]))
    if (length(absent))
      fam_fail(cur, line + absent[1L] - 1L,
               sprintf("'%s' carries allele '%s' at locus '%s', which the database %s",
                       person$name, labels[idx[absent[1L]] + 1L], locus, "gives no frequency"))
    genotypes[[locus]] <- alleles
  }
  genotypes
}

# The database as the package's frequency list, mutation models and
# per-locus information, non-autosomal markers left out.
fam_finish_database <- function(cur, raw) {
  file_loci <- canonical_loci(vapply(raw$loci, `[[`, "", "name"))
  dup <- which(duplicated(file_loci))
  if (length(dup))
    fam_fail(cur, raw$loci[[dup[1L]]]$line,
             sprintf("the database holds locus '%s' twice", file_loci[dup[1L]]))
  auto <- is_autosomal(file_loci)
  if (!all(auto))
    message(sprintf("Left out of the autosomal statistics: non-autosomal marker%s %s",
                    if (sum(!auto) > 1L) "s" else "", quote_list(file_loci[!auto], 10L)))
  loci <- raw$loci[auto]
  names(loci) <- file_loci[auto]
  if (!length(loci))
    fam_error(sprintf("'file': the frequency database of '%s' holds no autosomal locus",
                      basename(cur$path)))
  freqs <- lapply(loci, function(l) {
    stats::setNames(l$freqs[l$keep], canonical_labels(l$labels[l$keep]))
  })
  info <- do.call(rbind, lapply(loci, `[[`, "info"))
  size <- if (length(loci)) info[, "database_size"] else numeric(0)
  freqs <- as_freqs(structure(freqs, n = if (any(!is.na(size))) size else NULL))
  if (!is.null(raw$name)) attr(freqs, "source") <- raw$name
  info <- if (length(loci) && any(!is.na(info))) {
    data.frame(locus = names(loci), database_size = info[, "database_size"],
               dropout = info[, "dropout"], maf = info[, "maf"], row.names = NULL)
  }
  list(freqs = freqs, info = info,
       mutation = list(female = lapply(loci, function(l) l$models$female),
                       male = lapply(loci, function(l) l$models$male)),
       file_loci = file_loci, file_labels = lapply(raw$loci, `[[`, "labels"),
       labels = lapply(freqs, names))
}

# The DVI section: unidentified persons (the remains) and reference
# families. A family's first pedigree ("Reference pedigree") is the
# program's working copy: left out where it has no relations or repeats the
# next one.
fam_dvi <- function(cur, ini, db) {
  secs <- ini$sections
  keys <- fam_section_key(secs$name)
  unidentified <- which(keys == "unidentifiedpersons")
  remains <- NULL
  if (length(unidentified)) {
    people <- fam_dvi_persons(cur, ini, unidentified[1L], db, "the unidentified persons")
    if (length(people)) {
      ids <- vapply(people, `[[`, "", "name")
      remains <- fam_profile_set(ids, lapply(people, `[[`, "genotypes"), names(db$freqs))
      attr(remains, "sex") <- stats::setNames(vapply(people, `[[`, "", "sex"), ids)
    }
  }
  dvi_keys <- c("unidentifiedpersons", "referencefamilies")
  in_dvi <- function(s) {
    while (!is.na(s) && s > 0L) {
      if (keys[s] %in% dvi_keys) return(TRUE)
      s <- secs$parent[s]
    }
    FALSE
  }
  loose <- which(vapply(ini$loose_owner, in_dvi, logical(1)))
  if (length(loose))
    fam_fail(cur, ini$loose[loose[1L]], "expected a Key=Value line of the DVI section")
  holder <- which(keys == "referencefamilies")
  family_secs <- if (length(holder)) fam_below(ini, holder[1L], "^family[0-9]*$") else integer(0)
  if (length(holder))
    fam_check_count(cur, ini, holder[1L], "nfamilies", length(family_secs), "nFamilies=")
  families <- list()
  empty <- character(0)
  for (f in family_secs) {
    fname <- fam_value(ini, f, "name")
    fname <- if (is.null(fname)) secs$name[f] else fname$value
    if (!is.null(families[[fname]]))
      fam_fail(cur, secs$line[f], sprintf("two reference families are named '%s'", fname))
    what <- sprintf("family '%s'", fname)
    people <- fam_dvi_persons(cur, ini, f, db, what)
    ped_secs <- fam_below(ini, f, "^pedigree[0-9]*$")
    for (h in fam_below(ini, f, "^pedigrees$"))
      fam_check_count(cur, ini, h, "npedigrees", length(fam_below(ini, h, "^pedigree[0-9]*$")),
                      sprintf("nPedigrees= of %s", what))
    peds <- lapply(ped_secs, function(p) fam_dvi_pedigree(cur, ini, p, people))
    working_copy <- length(peds) > 1L &&
      fam_section_key(peds[[1L]]$name) == "referencepedigree" &&
      (!length(peds[[1L]]$parents) || fam_same_relations(peds[[1L]], peds[[2L]]))
    if (working_copy) peds <- peds[-1L]
    if (!length(people) && !any(vapply(peds, function(p) length(p$ids) > 0L, logical(1)))) {
      empty <- c(empty, fname)
      next
    }
    frames <- lapply(peds, function(p) {
      fam_pedigree_frame(cur, p$ids, p$sex, p$parents, p$children, p$lines,
                         sprintf("pedigree '%s' of %s", p$name, what))
    })
    names(frames) <- vapply(peds, `[[`, "", "name")
    ids <- unique(c(vapply(people, `[[`, "", "name"), unlist(lapply(peds, `[[`, "ids"))))
    sex <- c(vapply(people, `[[`, "", "sex"), rep(NA_character_, length(ids) - length(people)))
    genotypes <- c(lapply(people, `[[`, "genotypes"),
                   rep(list(list()), length(ids) - length(people)))
    typed <- lengths(genotypes) > 0L
    persons <- data.frame(id = ids, sex = sex, typed = typed, stringsAsFactors = FALSE)
    families[[fname]] <- list(persons = persons,
                              profiles = fam_profile_set(ids[typed], genotypes[typed],
                                                         names(db$freqs)),
                              pedigrees = frames,
                              missing = ids[grepl("^missing person", ids, ignore.case = TRUE)])
  }
  if (length(empty))
    message(sprintf("Left out: reference famil%s %s, with no persons",
                    if (length(empty) > 1L) "ies" else "y", quote_list(empty, 10L)))
  list(remains = remains, families = families)
}

fam_same_relations <- function(a, b) {
  key <- function(p) sort(paste(p$ids[p$parents], p$ids[p$children], sep = "\r"))
  identical(key(a), key(b))
}

#' Read a Familias case file
#'
#' Reads a case file (`.fam`) of the pedigree program Familias, versions
#' 3.1.9 to 3.3.x, into the persons, pedigrees, profiles, allele frequencies
#' and mutation models the pedigree functions of the package take: the
#' hypotheses of a kinship case, or the unidentified persons and reference
#' families of a DVI case.
#'
#' @section What is read:
#' * **Persons**: names, sexes and typed markers. The allele and marker
#'   indices of the file (0-based, into the allele lists and loci of the
#'   database) become the database's allele labels. A person marked
#'   "(Consider dropouts)" has `dropout = TRUE` in `persons`.
#' * **Pedigrees**: each hypothesis as a data frame of `id`, `father`,
#'   `mother` and `sex`, the named persons first and then the persons the
#'   pedigree adds (untyped, named `extra_female_1`, ..., `extra_male_1`,
#'   ...). A parent's role follows from its sex. Known relations between the
#'   named persons are part of every hypothesis: one a pedigree lacks is
#'   added to it.
#' * **\eqn{\theta}** from the line of the database settings (`Theta/Kinship/Fst`),
#'   kept as written.
#' * **The frequency database**: frequencies per locus as [as_freqs()]
#'   gives them (the database's name as attribute `"source"`, its
#'   `DatabaseSize` as the sample size `"n"`), and per locus and sex the
#'   mutation model: codes 0 `"equal"`, 1 `"proportional"`, 2 `"stepwise"`,
#'   3 `"stepwise"` with `stationary = TRUE`, 4 `"extended"` (stepwise with
#'   longer steps), with the rate, the range and the second rate of the
#'   file. The dropout probability and minor allele frequency, where given,
#'   are kept in `info`. Locus names are read through the alias table of
#'   [locus_names()]; non-autosomal markers are left out with a message.
#' * **DVI**: the unidentified persons, as a profile set with attribute
#'   `"sex"`, and the reference families, each with its persons, its typed
#'   persons' profiles, its pedigrees and its missing persons (the persons
#'   named "Missing person", with any suffix). Parent and child are given by
#'   name or by 0-based index among the family's persons; a name the family
#'   does not list is an untyped person the pedigree adds. A parent of
#'   unknown sex (often the missing person) takes the role the child's other
#'   parent leaves; with no such parent it is an error naming the person. A
#'   family's first pedigree, "Reference pedigree", is left out where it has
#'   no relations or repeats the next one; a family without any person is
#'   left out with a message.
#' * A child that a pedigree gives one parent gets an untyped founder for
#'   the other (`unknown_father_of_<child>` or `unknown_mother_of_<child>`):
#'   an unknown parent passes on an allele of the population, and the
#'   pedigree functions take both parents of a person or neither. The
#'   mutation models keep the range of the stepwise models and the second
#'   rate of the extended one; the file's values of these for other models
#'   are unused.
#'
#' @section Tolerance and refusals:
#' Lines may end in LF, CRLF or CR; names in the Windows code page or
#' Latin-1 are re-encoded to UTF-8; numbers may carry a decimal comma. The
#' optional empty line after the version, the database name some versions
#' leave out, the absent information line, and the DVI sections of 3.1.9
#' (without counts, persons directly under their family) are read alike.
#'
#' What cannot be read faithfully is an error of class `tavrolin_error_fam`
#' (and `tavrolin_error_input`) naming the line and what it holds: a silent
#' allele (its flag set or its frequency above 0), a file that stores
#' computed probabilities, twins ("Direct" relations), an allele label that
#' is not a repeat number with at most one decimal at a locus whose
#' mutation model steps (stepwise or extended, at a rate above 0), an index
#' out of range, a child with two fathers, a count the file does not hold
#' (a file cut short), and any line that is not the value expected there.
#'
#' @param file Path of the `.fam` file.
#' @return An object of class `fam_case`, a list with
#' * `version` (such as `"3.3.1"`) and `path`;
#' * `persons`: data frame `id`, `sex` (`"male"`, `"female"`), `typed`,
#'   `dropout`;
#' * `profiles`: the typed persons' profiles (a profile set, ids the person
#'   names; `NULL` when nobody is typed);
#' * `pedigrees`: a named list of pedigree data frames (`id`, `father`,
#'   `mother`, `sex`; `""` for a founder's parents);
#' * `known`: data frame `parent`, `child` of the known relations;
#' * `theta`;
#' * `freqs`: the frequency list;
#' * `mutation`: `list(female = , male = )`, each a list per locus of
#'   models of class `tavrolin_mutation_model` (`model`, `rate`, `range`,
#'   `rate2`, `stationary`);
#' * `info`: data frame `locus`, `database_size`, `dropout`, `maf`, or
#'   `NULL` when the file gives none;
#' * `dvi`: `NULL`, or `list(remains = , families = )` as above, each family
#'   `list(persons = , profiles = , pedigrees = , missing = )`.
#' @examples
#' path <- tempfile(fileext = ".fam")
#' writeLines(c("\"Familias\"", "\"Do not edit\"", "3.3.1", "\"\"",
#'              "2",
#'              "\"AF\"", "#FALSE#", "#FALSE#", "#FALSE#", "#TRUE#", "1", "0", "1", "0",
#'              "\"CH\"", "#FALSE#", "#FALSE#", "#FALSE#", "#FALSE#", "1", "1", "1", "0",
#'              "\"Known relations\"", "0", "0", "0",
#'              "2", "0", "\"H1\"", "0", "0", "1", "0", "1", "1", "\"H2\"", "0", "0", "0",
#'              "#FALSE# (#Databases: 1 ;Theta/Kinship/Fst: 0.01 )",
#'              "1", "\"TH01\"", "0.001", "0.002", "3", "3", "2", "0.5", "0.5", "0", "0",
#'              "#FALSE#", "\"DatabaseSize = 500\"", "\"6\"", "0.4", "\"7\"", "0.6"), path)
#' case <- read_fam(path)
#' case
#' case$pedigrees$H1
#' case$mutation$male$TH01
#' @export
read_fam <- function(file) {
  file <- check_path(file, "file")
  cur <- fam_cursor(fam_lines(file), file)
  header <- fam_header(cur)
  persons <- fam_persons(cur)
  if (fam_kind_at(cur, cur$pos + 1L) %in% c("string", "blank")) fam_next(cur, "")
  known <- fam_relations(cur, "the known relations")
  peds <- fam_pedigree_blocks(cur)
  theta <- fam_settings(cur)
  raw <- fam_database(cur)
  db <- fam_finish_database(cur, raw)
  rest <- which(cur$kind[seq_along(cur$kind) > cur$pos] != "blank") + cur$pos
  ini <- NULL
  if (length(rest)) {
    if (cur$kind[rest[1L]] != "section")
      fam_fail(cur, rest[1L], "unexpected after the frequency database")
    ini <- fam_ini(cur, rest[1L])
  }

  names <- vapply(persons, `[[`, "", "name")
  dup <- which(duplicated(names))
  if (length(dup))
    fam_fail(cur, persons[[dup[1L]]]$line, sprintf("two persons are named '%s'", names[dup[1L]]))
  sexes <- ifelse(vapply(persons, `[[`, logical(1), "male"), "male", "female")
  genotypes <- lapply(persons, function(p) fam_person_genotypes(cur, p, db))
  typed <- lengths(genotypes) > 0L

  known_frame <- fam_block_frame(cur, known, names, sexes, "the known relations")
  known_pairs <- data.frame(parent = c(known_frame$father, known_frame$mother),
                            child = rep(known_frame$id, 2L), stringsAsFactors = FALSE)
  # the parents of the file, not the stand-ins for a child's unknown parent
  in_file <- known_frame$id[seq_len(length(names) + known$females + known$males)]
  known_pairs <- known_pairs[known_pairs$parent %in% in_file, , drop = FALSE]
  known_pairs <- known_pairs[order(match(known_pairs$child, known_frame$id)), , drop = FALSE]
  rownames(known_pairs) <- NULL
  among_named <- known$pairs[, 1L] < length(names) & known$pairs[, 2L] < length(names)

  known_named <- known$pairs[among_named, , drop = FALSE]
  pedigrees <- lapply(peds, function(p) {
    add <- !duplicated(rbind(p$pairs, known_named))[nrow(p$pairs) + seq_len(nrow(known_named))]
    p$pairs <- rbind(p$pairs, known_named[add, , drop = FALSE])
    p$lines <- c(p$lines, known$lines[among_named][add])
    fam_block_frame(cur, p, names, sexes, sprintf("pedigree '%s'", p$name))
  })
  ped_names <- vapply(peds, `[[`, "", "name")
  if (anyDuplicated(ped_names))
    fam_fail(cur, peds[[anyDuplicated(ped_names)]]$line,
             sprintf("two pedigrees are named '%s'", ped_names[anyDuplicated(ped_names)]))
  names(pedigrees) <- ped_names
  has_dvi <- !is.null(ini) &&
    any(fam_section_key(ini$sections$name) %in% c("unidentifiedpersons", "referencefamilies"))

  structure(list(
    version = header$version, path = file,
    persons = data.frame(id = names, sex = sexes, typed = typed,
                         dropout = vapply(persons, `[[`, logical(1), "dropout"),
                         stringsAsFactors = FALSE),
    profiles = fam_profile_set(names[typed], genotypes[typed], names(db$freqs)),
    pedigrees = pedigrees, known = known_pairs, theta = theta,
    freqs = db$freqs, mutation = db$mutation, info = db$info,
    dvi = if (has_dvi) fam_dvi(cur, ini, db)
  ), class = "fam_case")
}

fam_model_text <- function(m) {
  name <- if (m$model == "stepwise" && m$stationary) "stepwise (stationary)" else m$model
  sprintf("%s %s", name, format(m$rate))
}

#' @export
format.fam_case <- function(x, ...) {
  p <- x$persons
  loci <- names(x$freqs)
  models <- vapply(loci, function(l) {
    sprintf("%s / %s", fam_model_text(x$mutation$female[[l]]),
            fam_model_text(x$mutation$male[[l]]))
  }, "")
  kinds <- table(models)
  source <- attr(x$freqs, "source")
  out <- c(sprintf("Familias case file '%s' (version %s)", basename(x$path), x$version),
           sprintf("  persons: %d (%d typed): %s", nrow(p), sum(p$typed),
                   paste(utils::head(sprintf("%s (%s)", p$id, p$sex), 8L), collapse = ", ")),
           sprintf("  pedigrees: %s",
                   if (length(x$pedigrees)) paste(names(x$pedigrees), collapse = ", ") else "none"),
           if (nrow(x$known)) sprintf("  known relations: %d", nrow(x$known)),
           sprintf("  theta: %s", format(x$theta)),
           sprintf("  database%s: %s; mutation (female / male): %s",
                   if (is.null(source)) "" else sprintf(" '%s'", source),
                   count_loci(length(loci)),
                   paste(sprintf("%s at %s", names(kinds),
                                 vapply(as.integer(kinds), count_loci, "")), collapse = "; ")))
  if (!is.null(x$dvi)) {
    nrem <- if (is.null(x$dvi$remains)) 0L else nrow(x$dvi$remains)
    missing <- sum(lengths(lapply(x$dvi$families, `[[`, "missing")))
    out <- c(out, sprintf("  DVI: %d unidentified persons, %d reference families (%s)",
                          nrem, length(x$dvi$families),
                          sprintf("%d missing persons", missing)))
  }
  out
}

#' @export
print.fam_case <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}
