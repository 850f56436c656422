// Under CI (`CI` set by .ci/run) a skipped page test is one that did not run:
// the run fails and names it. A developer's run only skips.
import type { Reporter, TestModule } from 'vitest/node';

function underCi(): boolean {
	const ci = process.env.CI;
	return ci !== undefined && ci !== '' && ci !== '0' && ci !== 'false';
}

export default class SkipsFailUnderCi implements Reporter {
	onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
		if (!underCi()) return;
		const skipped: string[] = [];
		for (const module of modules) {
			for (const test of module.children.allTests()) {
				if (test.result().state === 'skipped') skipped.push(`${module.moduleId}: ${test.fullName}`);
			}
		}
		if (skipped.length === 0) return;
		console.error(`Under CI every page test runs; ${skipped.length} skipped:\n  ${skipped.join('\n  ')}`);
		process.exitCode = 1;
	}
}
