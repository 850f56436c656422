// The frame rate of a video the web view plays: a few frames played muted,
// their media times read from the frame callbacks.
import { DEFAULT_FPS, RATE_SAMPLES, rateFromMediaTimes } from './timeline';

/**
 * Plays `video` muted until RATE_SAMPLES frames were shown, then puts it back
 * where it was and answers the rate (DEFAULT_FPS when it does not play).
 * Nothing happens once `isCurrent` turns false. Answers the stop function,
 * which pauses the video and gives back its sound.
 */
export function measurePlaybackRate(
	video: HTMLVideoElement,
	isCurrent: () => boolean,
	done: (rate: number) => void
): () => void {
	const resumeAt = video.currentTime;
	const wasMuted = video.muted;
	const times: number[] = [];
	let handle = 0;
	const stop = () => {
		if (handle) video.cancelVideoFrameCallback(handle);
		video.pause();
		video.muted = wasMuted;
	};
	const finish = (rate: number) => {
		stop();
		video.currentTime = resumeAt;
		done(rate);
	};
	const onFrame = (_now: number, frame: VideoFrameCallbackMetadata) => {
		if (!isCurrent()) return;
		times.push(frame.mediaTime);
		if (times.length < RATE_SAMPLES) handle = video.requestVideoFrameCallback(onFrame);
		else finish(rateFromMediaTimes(times));
	};
	video.muted = true;
	handle = video.requestVideoFrameCallback(onFrame);
	video.play().catch(() => {
		if (isCurrent()) finish(DEFAULT_FPS);
	});
	return stop;
}
