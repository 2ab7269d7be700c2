# Sourced by the fuzz scripts. run_report LABEL RC LOG [DETAIL]: one line on
# how a libFuzzer run ended, from its exit status and its log (written with
# -print_final_stats=1); on a finding also the log's error lines. Answers 0
# for a clean run, 1 for a finding.
run_report() {
  local label=$1 rc=$2 log=$3 detail=${4:-}
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  if [ "$rc" -ne 0 ]; then
    echo "--- $label: FINDING (exit $rc); log $log${detail:+, $detail}"
    grep -E 'ERROR|runtime error|invariant broken|SUMMARY|Test unit written' "$log" | head -20
    return 1
  fi
  echo "--- $label: clean, ${runs:-?} executions, ${cov:-no coverage line}${detail:+, $detail}"
}
