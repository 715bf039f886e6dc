#!/usr/bin/env bash
# Checks scripts/netns-run: without the right to make a network namespace (no
# root, no user namespace of one's own) it fails with a message and runs
# nothing; with it (as root, or as a user through a user namespace) the
# command runs in a new namespace with loopback, the veth pair, the address
# and the default route, and sees where it runs in KYX_NETNS_ID and
# KYX_NETNS_OUTER.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy that nobody may read, whatever the mode of the source tree.
netns_run="$work/netns-run"
install -m 755 "$1" "$netns_run"

# as_nobody <command...>: as root, runs the command as nobody without
# capabilities; as a user, as that user.
as_nobody() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all "$@"
  else
    "$@"
  fi
}

# Without privileges: as nobody, and where user namespaces are allowed, in a
# user namespace that maps no user (whose processes can make neither a network
# namespace nor a user namespace of their own).
without=(as_nobody)
if as_nobody unshare --user -- true 2>/dev/null; then without+=(unshare --user --); fi
set +e
out="$("${without[@]}" bash "$netns_run" touch "$work/ran" 2>&1)"
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "FAIL: expected exit 1 without privileges (${without[*]}), got $rc: $out"; exit 1; }
case "$out" in
  *"cannot create a private network namespace"*"the command was not run"*) ;;
  *) echo "FAIL: unclear message: $out"; exit 1 ;;
esac
[ ! -e "$work/ran" ] || { echo "FAIL: the command ran without a namespace"; exit 1; }

# check_namespace <who> <runner...>: the namespace netns-run makes when
# started by the runner.
check_namespace() {
  local who="$1" outer inside ns links address route seen rc
  shift
  outer="$(readlink /proc/self/ns/net)"
  inside="$("$@" "$netns_run" sh -c 'readlink /proc/self/ns/net; ip -o link show | awk -F": " "{print \$2}" | sed "s/@.*//" | sort | tr "\n" " "; echo;
    ip -4 -o addr show dev kyx0 | awk "{print \$4}"; ip route show default; echo "$KYX_NETNS_ID $KYX_NETNS_OUTER"')" ||
    { echo "FAIL ($who): netns-run made no namespace"; exit 1; }
  ns="$(sed -n 1p <<<"$inside")"
  links="$(sed -n 2p <<<"$inside")"
  address="$(sed -n 3p <<<"$inside")"
  route="$(sed -n 4p <<<"$inside")"
  seen="$(sed -n 5p <<<"$inside")"
  [ "$ns" != "$outer" ] || { echo "FAIL ($who): the command ran in the machine's namespace"; exit 1; }
  [ "$links" = "kyx0 kyx1 lo " ] || { echo "FAIL ($who): links '$links'"; exit 1; }
  [ "$address" = "192.0.2.1/24" ] || { echo "FAIL ($who): address '$address'"; exit 1; }
  case "$route" in default\ via\ 192.0.2.254\ dev\ kyx0*) ;; *) echo "FAIL ($who): route '$route'"; exit 1 ;; esac
  [ "$seen" = "$ns $outer" ] || { echo "FAIL ($who): KYX_NETNS_ID KYX_NETNS_OUTER '$seen', expected '$ns $outer'"; exit 1; }
  # The command's exit status comes back.
  set +e
  "$@" "$netns_run" sh -c 'exit 7'
  rc=$?
  set -e
  [ "$rc" -eq 7 ] || { echo "FAIL ($who): exit status $rc, expected 7"; exit 1; }
  echo "checked: the namespace made $who"
}

# As root directly, and as a user through a user namespace where the system
# allows it; where neither works there is no namespace to check.
checked=0
if [ "$(id -u)" -eq 0 ]; then
  check_namespace "by root" env
  checked=1
fi
if as_nobody unshare --user --map-root-user --net -- true 2>/dev/null; then
  check_namespace "by a user, in a user namespace" as_nobody
  checked=1
fi
[ "$checked" -eq 1 ] || echo "neither root nor user namespaces: only the refusal is checked here"
echo "1 passed, 0 failed"
