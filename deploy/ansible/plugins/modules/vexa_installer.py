#!/usr/bin/python
# -*- coding: utf-8 -*-
# Drives the Vexa installer on one host: plan first, then the headless run, then the self-test.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: vexa_installer
short_description: Install, upgrade or download Vexa components with the Vexa installer
description:
  - Fetches the release manifest into O(work_dir) (the packages are stored in its OS-key folder).
  - Writes a kickstart from the options with the installer's own writer (C(--write-kickstart)),
    or upgrades every installed component from the manifest (O(upgrade=true)).
  - Asks the installer for a plan (C(--plan --report-json)) first; the task is changed only when
    the plan has actions (a package to fetch, a component to install or uninstall, a vx.conf
    setting to change). With nothing to do the run is left out.
  - In check mode only the plan runs. With C(--diff) the plan's version changes and vx.conf keys
    are shown as a diff.
  - Runs the headless installer with C(--report-json); a non-zero exit status fails the task with
    the report's failed, interrupted or rolled-back components (and failed self-test checks) in its
    message. An interrupted run (status 5) and a run whose report could not be written (status 6)
    fail the task too.
options:
  installer:
    description: Path of the installer on the host.
    type: path
    required: true
  work_dir:
    description: Folder on the host that holds the manifest, the kickstart and the downloaded packages.
    type: path
    required: true
  manifest_url:
    description: URL of the release manifest (.vmf); its last path element is the manifest's file name.
    type: str
    required: true
  upgrade:
    description: Upgrade every installed component from the manifest instead of running a kickstart.
    type: bool
    default: false
  group:
    description: Component group of the kickstart (C(d) downloads only, C(n) uninstalls, others install).
    type: str
    default: w
  install_components:
    description: Components to install (or to download, for group C(d)).
    type: list
    elements: str
    default: []
  uninstall_components:
    description: Components to remove.
    type: list
    elements: str
    default: []
  supervisor:
    description: Host name or address of the farm's supervisor, written to vx.conf.
    type: str
    default: ''
  domain:
    description: The farm's domain, written to vx.conf.
    type: str
    default: ''
  worker_mode:
    description: How the worker runs after its install.
    type: str
    choices: ['service', 'desktop', '']
    default: ''
  self_test:
    description: Run the installer's self-test after the run (or alone when there is nothing to do); a failed check fails the host.
    type: bool
    default: false
  self_test_timeout:
    description: Seconds the self-test waits for its test job.
    type: int
    default: 60
'''

RETURN = r'''
plan:
  description: The installer's plan (its JSON report with C(planned) true).
  type: dict
  returned: always
report:
  description: The installer's JSON report of the run (with C(self_test) rows when the self-test ran).
  type: dict
  returned: when the installer ran
rc:
  description: The installer's exit status.
  type: int
  returned: when the installer ran
'''

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.urls import fetch_url
from ansible.module_utils.six.moves.urllib.parse import urlparse


def component_list_text(names):
    # The written form the installer reads: a python list literal of texts.
    return '[' + ', '.join(repr(str(name)) for name in names) + ']'


def read_json(path):
    try:
        with open(path) as handle:
            return json.load(handle)
    except (IOError, OSError, ValueError):
        return None


def fetch_manifest(module, url, folder):
    """Downloads the manifest into a temporary file in folder; returns its path."""
    response, info = fetch_url(module, url, timeout=30)
    # A file:// URL (a manifest on shared storage) has no HTTP status.
    if response is None or info.get('status') not in (200, None):
        module.fail_json(msg="Cannot fetch the manifest '%s': %s" % (url, info.get('msg', 'no answer')),
                         status=info.get('status'))
    handle, path = tempfile.mkstemp(prefix='.vexa-manifest-', suffix='.vmf', dir=folder)
    with os.fdopen(handle, 'wb') as out:
        shutil.copyfileobj(response, out)
    return path


def plan_has_actions(plan):
    for component in plan.get('components', []):
        action = component.get('action')
        if action in ('install', 'uninstall'):
            return True
        # A package already stored and verified is reused: nothing is fetched for it.
        if action == 'download' and component.get('bytes_to_fetch') != 0:
            return True
    return bool(plan.get('vx_conf_changes')) or bool(plan.get('vx_conf_replaced_by'))


def plan_diff(plan):
    before, after = [], []
    for component in plan.get('components', []):
        if component.get('action') not in ('install', 'uninstall'):
            continue
        before.append('%s %s\n' % (component.get('name'), component.get('version_before') or '(not installed)'))
        after.append('%s %s\n' % (component.get('name'), component.get('version_after') or '(not installed)'))
    conf = plan.get('vx_conf_path') or 'vx.conf'
    for change in plan.get('vx_conf_changes', []):
        if change.get('before') is not None:
            before.append('%s: %s = %s\n' % (conf, change.get('key'), change.get('before')))
        after.append('%s: %s = %s\n' % (conf, change.get('key'), change.get('after')))
    return {'before_header': 'installed', 'after_header': 'planned',
            'before': ''.join(before), 'after': ''.join(after)}


# What the installer's non-zero exit statuses mean (its README's "Exit statuses and the JSON report").
STATUS_MEANINGS = {
    5: 'the run was interrupted (Ctrl-C or SIGTERM) before everything asked was done',
    6: 'the run did what it was asked, but its JSON report could not be written',
}


def failure_summary(report, rc=None):
    parts = []
    if rc in STATUS_MEANINGS:
        parts.append(STATUS_MEANINGS[rc])
    for component in (report or {}).get('components', []):
        if component.get('result') in ('failed', 'not_run', 'interrupted', 'rolled_back'):
            parts.append('%s %s %s%s' % (component.get('name'), component.get('action'), component.get('result'),
                                         (': ' + component['error']) if component.get('error') else ''))
    for error in (report or {}).get('errors', []):
        parts.append(str(error))
    for repair in (report or {}).get('recovered', []):
        if repair.get('result') != 'ok':
            parts.append('could not finish what an interrupted run left of %s: %s' % (repair.get('component'),
                                                                                     repair.get('done')))
    for check in (report or {}).get('self_test', []):
        if check.get('result') == 'failed':
            parts.append('self-test %s failed: %s' % (check.get('check'), check.get('detail')))
    return '; '.join(parts)


class Installer(object):
    def __init__(self, module, scratch):
        self.module = module
        self.scratch = scratch
        self.path = module.params['installer']

    def run(self, args):
        return self.module.run_command([self.path] + args)

    def write_kickstart(self, manifest_path):
        p = self.module.params
        values = {
            'install_components': component_list_text(p['install_components']),
            'uninstall_components': component_list_text(p['uninstall_components']),
            'manifest_file_path': manifest_path,
            'selected_component_group': p['group'],
            'vx_supervisor': p['supervisor'],
            'vx_domain': p['domain'],
            'worker_mode': p['worker_mode'],
        }
        path = os.path.join(self.scratch, 'fleet.vks')
        rc, out, err = self.run(['--write-kickstart', path] + ['%s=%s' % item for item in sorted(values.items())])
        if rc != 0:
            self.module.fail_json(msg='The installer could not write the kickstart: %s' % err.strip(), rc=rc)
        return path

    def run_args(self, manifest_path):
        if self.module.params['upgrade']:
            return ['--upgrade', manifest_path]
        return [self.write_kickstart(manifest_path)]

    def plan(self, run_args):
        report = os.path.join(self.scratch, 'plan.json')
        rc, out, err = self.run(['--plan', '--report-json', report] + run_args)
        plan = read_json(report)
        if rc != 0 or plan is None:
            self.module.fail_json(msg='The installer could not make a plan (status %d): %s' % (rc, err.strip()),
                                  rc=rc, stdout=out, stderr=err)
        return plan

    def headless(self, run_args, self_test):
        report_path = os.path.join(self.module.params['work_dir'], 'vexa-report.json')
        # A run that ends before its report (an unusable kickstart) must not return the last run's.
        if os.path.exists(report_path):
            os.remove(report_path)
        args = ['--nogui', '--report-json', report_path]
        if self_test:
            args += ['--self-test', '--self-test-timeout', str(self.module.params['self_test_timeout'])]
        rc, out, err = self.run(args + run_args)
        return rc, out, err, read_json(report_path)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            installer=dict(type='path', required=True),
            work_dir=dict(type='path', required=True),
            manifest_url=dict(type='str', required=True),
            upgrade=dict(type='bool', default=False),
            group=dict(type='str', default='w'),
            install_components=dict(type='list', elements='str', default=[]),
            uninstall_components=dict(type='list', elements='str', default=[]),
            supervisor=dict(type='str', default=''),
            domain=dict(type='str', default=''),
            worker_mode=dict(type='str', default='', choices=['service', 'desktop', '']),
            self_test=dict(type='bool', default=False),
            self_test_timeout=dict(type='int', default=60),
        ),
        supports_check_mode=True,
    )
    p = module.params
    work_dir = p['work_dir']
    name = os.path.basename(urlparse(p['manifest_url']).path)
    if not name:
        module.fail_json(msg="The manifest URL '%s' names no file" % p['manifest_url'])
    if not module.check_mode and not os.path.isdir(work_dir):
        os.makedirs(work_dir, 0o755)
    # The plan must see the packages stored beside the manifest, so the manifest is fetched into the
    # work folder; a check-mode run on a host that has no folder yet plans from a scratch one.
    scratch = tempfile.mkdtemp(prefix='vexa-fleet-')
    try:
        fetched = fetch_manifest(module, p['manifest_url'], work_dir if os.path.isdir(work_dir) else scratch)
        manifest_path = os.path.join(work_dir, name)
        try:
            installer = Installer(module, scratch)
            plan = installer.plan(installer.run_args(fetched))
        finally:
            if module.check_mode:
                os.remove(fetched)
        changed = plan_has_actions(plan)
        result = dict(changed=changed, plan=plan)
        if module._diff:
            result['diff'] = plan_diff(plan)
        if module.check_mode:
            module.exit_json(**result)
        module.atomic_move(fetched, manifest_path)
        os.chmod(manifest_path, 0o644)
        run_args = installer.run_args(manifest_path)
        if changed:
            rc, out, err, report = installer.headless(run_args, p['self_test'])
        elif p['self_test']:
            rc, out, err = installer.run(['--self-test', '--self-test-timeout', str(p['self_test_timeout']),
                                          '--report-json', os.path.join(scratch, 'self-test.json')])
            report = read_json(os.path.join(scratch, 'self-test.json'))
        else:
            module.exit_json(**result)
        result.update(rc=rc, report=report, stdout=out, stderr=err)
        if rc != 0:
            summary = failure_summary(report, rc)
            module.fail_json(msg='The installer ended with status %d%s' % (rc, (': ' + summary) if summary else ''),
                             **result)
        module.exit_json(**result)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
