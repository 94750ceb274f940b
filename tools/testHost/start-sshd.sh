#!/bin/sh
# Starts an OpenSSH server inside a test host made with the layer of make-sshd-layer.sh: root may log
# in with the keys of AUTHORIZED_KEYS only, on ADDRESS port 22. Everything it writes (host key,
# account, configuration) lies in the host's throwaway upper layer.
#
#   vexa-test-host exec NAME -- /bin/sh start-sshd.sh ADDRESS AUTHORIZED_KEYS
set -eu
address=${1:?address to listen on}
keys=${2:?authorized_keys file}

[ -x /usr/sbin/sshd ] || { echo "start-sshd: no /usr/sbin/sshd (start the host with the sshd layer)" >&2; exit 1; }

# sshd's privilege separation: an unprivileged account and an empty root-owned folder.
getent passwd sshd >/dev/null || useradd --system --no-create-home --home-dir /run/sshd --shell /usr/sbin/nologin sshd
mkdir -p /run/sshd
chmod 0755 /run/sshd

# One ed25519 host key: ssh-keygen -A's RSA key alone costs 0.4 s of CPU a host.
mkdir -p /etc/ssh
[ -e /etc/ssh/ssh_host_ed25519_key ] || ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/ssh_host_ed25519_key

mkdir -p /root/.ssh
chmod 0700 /root/.ssh
cp "$keys" /root/.ssh/authorized_keys
chmod 0600 /root/.ssh/authorized_keys
# Without PAM sshd refuses an account whose password is locked ("!"); root's is on some machines.
case "$(getent shadow root | cut -d: -f2)" in '!'*) usermod -p '*' root ;; esac

cat >/etc/ssh/sshd_config <<CONFIG
ListenAddress $address
HostKey /etc/ssh/ssh_host_ed25519_key
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
MaxStartups 200
PidFile /run/sshd.pid
Subsystem sftp /usr/lib/openssh/sftp-server
CONFIG
/usr/sbin/sshd -t -f /etc/ssh/sshd_config
# sshd goes to the background; its log stays in the host.
/usr/sbin/sshd -f /etc/ssh/sshd_config -E /var/log/sshd.log
