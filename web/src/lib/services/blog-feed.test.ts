// The blog feed and its cache against the fake website (through the host's HTTP plugin double).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeBackend } from '../../../tests/fake-backend';
import { clearBlogCacheForTests, fetchBlogFeed, getBlogArticles, type BlogArticle } from './blog-feed';

const backend = useFakeBackend();
const SITE = { server: 'site' } as const;

const article = (slug: string, index = '/blog', patch: Partial<BlogArticle> = {}): BlogArticle => ({
	title: `Title ${slug}`,
	description: `About ${slug}`,
	path: `${index}/${slug}`,
	imagePath: `/feeds/blog/images/${slug}.webp`,
	...patch
});

const feed = (...articles: unknown[]) => ({ status: 200, body: { articles } });
const feedRequests = (code = 'en') => backend.fake.requests(`/feeds/blog/${code}.json`, { server: 'site' });

beforeEach(() => clearBlogCacheForTests());
afterEach(() => vi.useRealTimers());

describe('fetchBlogFeed', () => {
	it('keeps the first four articles of a valid feed, whatever the fifth is', async () => {
		const five = ['a', 'b-2', 'c', 'd', 'Bad Slug'].map((s) => article(s));
		await backend.fake.script('/feeds/blog/en.json', feed(...five), SITE);
		expect((await fetchBlogFeed('en')).map((a) => a.path)).toEqual(['/blog/a', '/blog/b-2', '/blog/c', '/blog/d']);
	});

	it('reads the feed of another language under its own index path', async () => {
		await backend.fake.script('/feeds/blog/it.json', feed(article('cavallo', '/it/blog')), SITE);
		expect(await fetchBlogFeed('it')).toEqual([article('cavallo', '/it/blog')]);
	});

	it.each([
		['an upper-case letter in a slug', [article('ok'), article('Not-ok')]],
		[
			'an image path ending in .jpg',
			[article('ok'), article('pic', '/blog', { imagePath: '/feeds/blog/images/pic.jpg' })]
		],
		['a doubled hyphen', [article('two--hyphens')]],
		['the English index in another language', [article('x', '/blog')], 'de'],
		['a blank title', [article('blank', '/blog', { title: '  ' })]],
		['a description that is not text', [article('n', '/blog', { description: 3 as unknown as string })]],
		['an entry that is not an object', ['just text']]
	])('refuses the whole preview for %s', async (_name, articles, code = 'en') => {
		await backend.fake.script(`/feeds/blog/${code}.json`, feed(...articles), SITE);
		await expect(fetchBlogFeed(code)).rejects.toThrow('Invalid public blog preview');
	});

	it.each([
		['a redirect', { status: 302, headers: { location: '/elsewhere.json' } }, 'Public blog feed unavailable'],
		['a server error', { status: 503, body: 'down' }, 'Public blog feed unavailable'],
		['a feed without a list', { status: 200, body: { articles: {} } }, 'Invalid public blog feed']
	])('fails on %s', async (_name, reply, message) => {
		await backend.fake.script('/feeds/blog/en.json', reply, SITE);
		await expect(fetchBlogFeed('en')).rejects.toThrow(message);
	});

	it('gives up after six seconds', async () => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
		await backend.fake.script('/feeds/blog/en.json', { status: 200, body: { articles: [] }, delayMs: 20000 }, SITE);
		const reading = fetchBlogFeed('en');
		const outcome = expect(reading).rejects.toThrow();
		await vi.advanceTimersByTimeAsync(6000);
		await outcome;
	});
});

describe('getBlogArticles', () => {
	it('answers from the cache for an hour, then asks the site again', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 });
		await backend.fake.script('/feeds/blog/en.json', feed(article('first')), feed(article('second')), SITE);
		expect((await getBlogArticles('en'))[0]!.path).toBe('/blog/first');
		vi.setSystemTime(1_000_000 + 3_599_999);
		expect((await getBlogArticles('en'))[0]!.path).toBe('/blog/first');
		expect(await feedRequests()).toHaveLength(1);
		vi.setSystemTime(1_000_000 + 3_600_000);
		expect((await getBlogArticles('en'))[0]!.path).toBe('/blog/second');
		expect(await feedRequests()).toHaveLength(2);
	});

	it('keeps the cached articles when a later read fails, and waits a minute before trying again', async () => {
		vi.useFakeTimers({ toFake: ['Date'], now: 5_000_000 });
		await backend.fake.script(
			'/feeds/blog/en.json',
			feed(article('kept')),
			{ status: 500 },
			feed(article('new')),
			SITE
		);
		await getBlogArticles('en');
		vi.setSystemTime(5_000_000 + 3_600_000);
		expect((await getBlogArticles('en')).map((a) => a.path)).toEqual(['/blog/kept']);
		vi.setSystemTime(5_000_000 + 3_600_000 + 59_999);
		expect((await getBlogArticles('en')).map((a) => a.path)).toEqual(['/blog/kept']);
		expect(await feedRequests()).toHaveLength(2);
		vi.setSystemTime(5_000_000 + 3_600_000 + 60_000);
		expect((await getBlogArticles('en')).map((a) => a.path)).toEqual(['/blog/new']);
	});

	it('never fails: a first failure gives no articles', async () => {
		await backend.fake.script('/feeds/blog/en.json', { drop: true }, SITE);
		expect(await getBlogArticles('en')).toEqual([]);
	});

	it('shares one request between callers, and keeps languages apart', async () => {
		await backend.fake.script('/feeds/blog/en.json', { ...feed(article('en-one')), delayMs: 100 }, SITE);
		await backend.fake.script('/feeds/blog/fr.json', feed(article('fr-one', '/fr/blog')), SITE);
		const [a, b, fr] = await Promise.all([getBlogArticles('en'), getBlogArticles('en'), getBlogArticles('fr')]);
		expect(a).toBe(b);
		expect(fr[0]!.path).toBe('/fr/blog/fr-one');
		expect(await feedRequests('en')).toHaveLength(1);
	});
});
