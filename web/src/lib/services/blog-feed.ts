// The latest articles of the product website's blog, read straight from the
// site's public feed and kept in memory per language for the life of the page.
import { websiteUrl } from '$lib/settings/website';
import { fetch as hostFetch } from '$lib/host/http';

export interface BlogArticle {
	title: string;
	description: string;
	/** Site-relative: "/blog/<slug>" in English, "/<code>/blog/<slug>" otherwise. */
	path: string;
	/** Site-relative: "/feeds/blog/images/<slug>.webp". */
	imagePath: string;
}

export const BLOG_FEED_TIMEOUT_MS = 6000;
export const BLOG_CACHE_TTL_MS = 3600000;
export const BLOG_RETRY_AFTER_MS = 60000;
export const MAX_BLOG_ARTICLES = 4;

const SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

/** The blog's index path of a language: "/blog" for English, "/<code>/blog" otherwise. */
export function blogIndexPath(code: string): string {
	return code === 'en' ? '/blog' : `/${code}/blog`;
}

function isValidArticle(value: unknown, indexPath: string): value is BlogArticle {
	if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
	const a = value as Record<string, unknown>;
	if (typeof a.path !== 'string' || !a.path.startsWith(`${indexPath}/`)) return false;
	const slug = a.path.slice(indexPath.length + 1);
	if (!SLUG.test(slug)) return false;
	if (typeof a.title !== 'string' || a.title.trim() === '') return false;
	if (typeof a.description !== 'string') return false;
	return a.imagePath === `/feeds/blog/images/${slug}.webp`;
}

/** Reads the feed of one language; fails on any problem with the answer. */
export async function fetchBlogFeed(code: string): Promise<BlogArticle[]> {
	const controller = new AbortController();
	const timer = setTimeout(() => controller.abort(), BLOG_FEED_TIMEOUT_MS);
	try {
		const res = await hostFetch(websiteUrl(`/feeds/blog/${code}.json`), {
			signal: controller.signal,
			redirect: 'manual'
		});
		if (!res.ok) throw new Error('Public blog feed unavailable');
		const body = (await res.json()) as { articles?: unknown } | null;
		if (!body || !Array.isArray(body.articles)) throw new Error('Invalid public blog feed');
		const indexPath = blogIndexPath(code);
		const articles = body.articles.slice(0, MAX_BLOG_ARTICLES);
		if (!articles.every((a) => isValidArticle(a, indexPath))) throw new Error('Invalid public blog preview');
		return articles.map((a: BlogArticle) => ({
			title: a.title,
			description: a.description,
			path: a.path,
			imagePath: a.imagePath
		}));
	} finally {
		clearTimeout(timer);
	}
}

interface BlogCacheEntry {
	articles: BlogArticle[];
	refreshAfter: number;
	pending: Promise<BlogArticle[]> | null;
}

const blogCache = new Map<string, BlogCacheEntry>();

/** The articles of a language: cached for an hour, asked again a minute after a failure. Never fails. */
export function getBlogArticles(code: string): Promise<BlogArticle[]> {
	let entry = blogCache.get(code);
	if (!entry) {
		entry = { articles: [], refreshAfter: 0, pending: null };
		blogCache.set(code, entry);
	}
	if (entry.pending) return entry.pending;
	if (Date.now() < entry.refreshAfter) return Promise.resolve(entry.articles);
	const e = entry;
	e.pending = fetchBlogFeed(code)
		.then(
			(articles) => {
				e.articles = articles;
				e.refreshAfter = Date.now() + BLOG_CACHE_TTL_MS;
				return articles;
			},
			() => {
				e.refreshAfter = Date.now() + BLOG_RETRY_AFTER_MS;
				return e.articles;
			}
		)
		.finally(() => {
			e.pending = null;
		});
	return e.pending;
}

/** Forgets every cached language (tests). */
export function clearBlogCacheForTests(): void {
	blogCache.clear();
}
