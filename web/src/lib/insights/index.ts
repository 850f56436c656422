// What the app says about the horse's gait: the result document's readers,
// the classifiers and joint calibration, and the insight engine.
export * from './result';
export * from './classifiers';
export * from './calibration';
export * from './engine';
export * from './report';
export * from './comparison';
export * from './verdict';
