#!/usr/bin/env bash
# Checks scripts/netns-run: without the right to make a network namespace it
# fails with a message and runs nothing; with it, the command runs in a new
# namespace with loopback, the veth pair, the address and the default route.
set -euo pipefail
netns_run="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# Without privileges (as nobody, no capabilities).
set +e
out="$(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
  bash "$netns_run" touch "$work/ran" 2>&1)"
rc=$?
set -e
[ "$rc" -eq 1 ] || { echo "FAIL: expected exit 1 without privileges, got $rc: $out"; exit 1; }
case "$out" in
  *"cannot create a private network namespace"*"the command was not run"*) ;;
  *) echo "FAIL: unclear message: $out"; exit 1 ;;
esac
[ ! -e "$work/ran" ] || { echo "FAIL: the command ran without a namespace"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the namespace itself is checked where the tests run as root (CI)"
  exit 0
fi

outer="$(readlink /proc/self/ns/net)"
inside="$("$netns_run" sh -c 'readlink /proc/self/ns/net; ip -o link show | awk -F": " "{print \$2}" | sed "s/@.*//" | sort | tr "\n" " "; echo;
  ip -4 -o addr show dev kyx0 | awk "{print \$4}"; ip route show default')"
ns="$(sed -n 1p <<<"$inside")"
links="$(sed -n 2p <<<"$inside")"
address="$(sed -n 3p <<<"$inside")"
route="$(sed -n 4p <<<"$inside")"
[ "$ns" != "$outer" ] || { echo "FAIL: the command ran in the machine's namespace"; exit 1; }
[ "$links" = "kyx0 kyx1 lo " ] || { echo "FAIL: links '$links'"; exit 1; }
[ "$address" = "192.0.2.1/24" ] || { echo "FAIL: address '$address'"; exit 1; }
case "$route" in default\ via\ 192.0.2.254\ dev\ kyx0*) ;; *) echo "FAIL: route '$route'"; exit 1 ;; esac
# The command's exit status comes back.
set +e
"$netns_run" sh -c 'exit 7'
rc=$?
set -e
[ "$rc" -eq 7 ] || { echo "FAIL: exit status $rc, expected 7"; exit 1; }
echo "1 passed, 0 failed"
