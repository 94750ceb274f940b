#!/bin/sh
# Run inside a test host before a test that changes the machine: the host starts as a copy of this
# machine, so what the demo (or a farm admin) installed here would be in it too. Removing it in the
# host gives every test a machine without the sample farm, whatever the real one holds; the real
# machine is not touched.
packages=""
for package in vexa-worker vexa-supervisor vexa-core; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
        packages="$packages $package"
    fi
done
if [ -n "$packages" ]; then
    # shellcheck disable=SC2086 # one word per package
    dpkg --purge $packages >/dev/null 2>&1 || dpkg --purge --force-all $packages >/dev/null 2>&1
fi
rm -f /etc/vx.conf /etc/vx.conf.* /var/log/vexa-supervisor.log /var/log/vexa-worker.log
exit 0
