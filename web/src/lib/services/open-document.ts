// The assistant's name for opening a horse's document; the documents service
// holds the one implementation.
export { openHorseDocument } from './documents';
