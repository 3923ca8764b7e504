// The translation panel's page. It shows the lines that the main page feeds it while
// monitoring with translation runs; until that feed exists the panel stays as laid out.
