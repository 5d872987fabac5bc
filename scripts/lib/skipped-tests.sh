# Sourced by scripts/test: a test that reports "skipped" did not check anything, so each run's
# skips are listed with their reasons, and one that is not allowed to skip fails the run.

# Reads ctest's JUnit report $1 (of the run named $2, "g++ build" or "sanitizer build"); lists
# every skipped test with the reason it gave, and fails when one of them may not skip in that run
# for this user.
check_skips() {
  local report="$1" run="$2" name reason allowed status=0
  # Tests whose skip depends on the host's kernel, not on the machine we set up.
  local allowed_skips=(Process.PidfdBecomesReadableWhenTheChildEnds)
  # The sanitizer build: the undefined-behaviour sanitizer opens a pipe for its type checks, so a
  # test that leaves no descriptor free cannot run under it (the g++ build runs it).
  if [ "$run" = "sanitizer build" ]; then
    allowed_skips+=(ProxyTest.AcceptingGoesOnOnceDescriptorsAreFreeAgain)
  fi
  # CI runs as root. Elsewhere the tests that mount a file system of their own, give a folder to
  # another account or connect as another account, may not.
  if [ "$(id -u)" -ne 0 ]; then
    allowed_skips+=(FullDisk.WritesFailWithTheirErrorsAndLeaveGoodFilesWhole
                    FullDisk.AnUnwritableAuditLogIsLoggedOnceAndTasksStillAnswer
                    MakeFolderPrivate.LeavesAnotherAccountsFolderAsItIs
                    SocketOwnerLookup.AdmitsOnlyAPeerOfThisAccount
                    ProxyTest.AnotherAccountsConnectionsAreClosedUnreadAndUnanswered)
  fi
  if [ ! -s "$report" ]; then
    echo "scripts/test: $run: ctest wrote no report ($report)" >&2
    return 1
  fi
  while IFS=$'\t' read -r name reason; do
    allowed=no
    for pattern in "${allowed_skips[@]}"; do
      [ "$name" = "$pattern" ] && allowed=yes
    done
    if [ "$allowed" = yes ]; then
      echo "scripts/test: $run: skipped $name: $reason"
    else
      echo "scripts/test: $run: $name was skipped, and this run must run it: $reason" >&2
      status=1
    fi
  done < <(awk '
    /<testcase / && /status="(notrun|disabled)"/ { match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7); reason = ""; next_is_reason = 0; inside = 1; next }
    /<testcase / { inside = 0; next }
    inside && next_is_reason { reason = $0; next_is_reason = 0 }
    inside && /: Skipped$/ { next_is_reason = 1 }
    inside && /<\/testcase>/ { gsub(/^[ \t]+/, "", reason); printf "%s\t%s\n", name, (reason == "" ? "no reason given" : reason); inside = 0 }
  ' "$report")
  return $status
}
